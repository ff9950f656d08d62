# Desktop snapshots and their transfer to the phone (message type 6).
find_package(TavixJpeg REQUIRED)

add_library(tavix_picture STATIC
  snapshot_pixels.cpp
  snapshot_encoder.cpp
  picture_transfer.cpp)
target_include_directories(tavix_picture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tavix_picture PUBLIC tavix_net tavix_sinks PRIVATE TavixJpeg::jpeg)
tavix_gbk_texts(tavix_picture)
if(WIN32)
  target_sources(tavix_picture PRIVATE screen_capture_win32.cpp)
  target_link_libraries(tavix_picture PRIVATE gdi32 user32)
else()
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xext)
    message(FATAL_ERROR "the X shared memory extension (libxext-dev) is missing: run scripts/setup")
  endif()
  target_sources(tavix_picture PRIVATE screen_capture_linux.cpp)
  target_link_libraries(tavix_picture PRIVATE X11::X11 X11::Xext)
endif()

# The snapshot file is put in place with one rename.
if(WIN32)
  target_sources(tavix_picture PRIVATE file_replace_win32.cpp)
else()
  target_sources(tavix_picture PRIVATE file_replace_posix.cpp)
endif()

# A screen with given pixels and depth, for tests and benchmarks.
add_library(tavix_picture_fake STATIC screen_capture_fake.cpp)
target_link_libraries(tavix_picture_fake PUBLIC tavix_picture)
