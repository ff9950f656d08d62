# Desktop snapshots and their transfer to the phone (message type 6), and the
# frames of the browser's live view.
find_package(TavixJpeg REQUIRED)

add_library(tavix_picture STATIC
  snapshot_pixels.cpp
  snapshot_encoder.cpp
  screen_capture.cpp
  picture_transfer.cpp
  area_scaler.cpp
  live_frames.cpp)
# The scaler's inner loops are what -O3 vectorises and -O2 leaves alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set_source_files_properties(area_scaler.cpp PROPERTIES COMPILE_OPTIONS "-O3")
endif()
target_include_directories(tavix_picture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tavix_picture PUBLIC tavix_net tavix_sinks PRIVATE TavixJpeg::jpeg)
tavix_gbk_texts(tavix_picture)
if(WIN32)
  target_sources(tavix_picture PRIVATE screen_capture_win32.cpp screen_grabber_win32.cpp)
  target_link_libraries(tavix_picture PRIVATE gdi32 user32)
else()
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xext)
    message(FATAL_ERROR "the X shared memory extension (libxext-dev) is missing: run scripts/setup")
  endif()
  if(NOT TARGET X11::Xdamage)
    message(FATAL_ERROR "the X damage extension (libxdamage-dev) is missing: run scripts/setup")
  endif()
  # Wayland sessions: the ScreenCast portal through GDBus, frames through PipeWire.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TAVIX_PIPEWIRE IMPORTED_TARGET libpipewire-0.3)
  pkg_check_modules(TAVIX_GIO IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  if(NOT TAVIX_PIPEWIRE_FOUND)
    message(FATAL_ERROR "PipeWire's client library (libpipewire-0.3-dev) is missing: run scripts/setup")
  endif()
  if(NOT TAVIX_GIO_FOUND)
    message(FATAL_ERROR "GIO (libglib2.0-dev) is missing: run scripts/setup")
  endif()
  target_sources(tavix_picture PRIVATE
    screen_grabber_linux.cpp
    screen_grabber_x11.cpp
    screen_grabber_portal.cpp
    screencast_portal.cpp
    pipewire_screen_stream.cpp
    restore_token_file.cpp
    latest_frame.cpp)
  target_link_libraries(tavix_picture PUBLIC tavix_x_display
    PRIVATE X11::X11 X11::Xext X11::Xdamage PkgConfig::TAVIX_PIPEWIRE PkgConfig::TAVIX_GIO)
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
