# Keyboard injection: portable handler + the platform's key sinks (SendInput;
# uinput or XTest, chosen at start).
set(key_dir ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  add_library(tavix_keyboard STATIC ${key_dir}/key_injection.cpp ${key_dir}/key_pacer.cpp ${key_dir}/key_sink_win32.cpp)
  target_link_libraries(tavix_keyboard PUBLIC tavix_net user32)
else()
  find_package(X11 REQUIRED)
  if(NOT X11_XTest_FOUND)
    message(FATAL_ERROR "libXtst (libxtst-dev) is needed for keyboard injection")
  endif()
  # The uinput keyboard alone (no X libraries), also for the kernel tests.
  add_library(tavix_key_uinput STATIC ${key_dir}/key_sink_uinput.cpp ${key_dir}/vk_to_evdev.cpp)
  target_include_directories(tavix_key_uinput PUBLIC ${key_dir})
  add_library(tavix_keyboard STATIC ${key_dir}/key_injection.cpp ${key_dir}/key_pacer.cpp ${key_dir}/key_sink_linux.cpp
              ${key_dir}/key_sink_xtest.cpp ${key_dir}/vk_to_keysym.cpp)
  target_link_libraries(tavix_keyboard PUBLIC tavix_net tavix_key_uinput tavix_x_display PRIVATE X11::X11 X11::Xtst)
endif()
target_include_directories(tavix_keyboard PUBLIC ${key_dir})
tavix_gbk_texts(tavix_keyboard)

# The recording sink, for tests.
add_library(tavix_key_sink_fake STATIC ${key_dir}/key_sink_fake.cpp)
target_include_directories(tavix_key_sink_fake PUBLIC ${key_dir})
