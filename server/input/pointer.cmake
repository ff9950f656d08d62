# The page's pointer: its messages (portable) + the platform's pointer sinks
# (SendInput; uinput or XTest, chosen at start).
set(pointer_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(tavix_pointer STATIC ${pointer_dir}/pointer_messages.cpp)
target_include_directories(tavix_pointer PUBLIC ${pointer_dir})
target_link_libraries(tavix_pointer PUBLIC tavix_sinks)
tavix_gbk_texts(tavix_pointer)
if(WIN32)
  target_sources(tavix_pointer PRIVATE ${pointer_dir}/pointer_sink_win32.cpp)
  target_link_libraries(tavix_pointer PUBLIC user32)
else()
  find_package(X11 REQUIRED)
  # The uinput pointer alone (no X libraries), also for the kernel tests.
  add_library(tavix_pointer_uinput STATIC ${pointer_dir}/pointer_sink_uinput.cpp)
  target_include_directories(tavix_pointer_uinput PUBLIC ${pointer_dir})
  target_sources(tavix_pointer PRIVATE ${pointer_dir}/pointer_sink_linux.cpp ${pointer_dir}/pointer_sink_xtest.cpp)
  target_link_libraries(tavix_pointer PUBLIC tavix_pointer_uinput tavix_x_display PRIVATE X11::X11 X11::Xtst)
endif()

# The recording sink, for tests.
add_library(tavix_pointer_sink_fake STATIC ${pointer_dir}/pointer_sink_fake.cpp)
target_include_directories(tavix_pointer_sink_fake PUBLIC ${pointer_dir})
