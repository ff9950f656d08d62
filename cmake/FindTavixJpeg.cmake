# libjpeg for the snapshot encoder, as the imported target TavixJpeg::jpeg.
#
# Native builds use the system's libjpeg-turbo (Debian's libjpeg-dev). The
# Windows builds link libjpeg-turbo built statically for mingw with SIMD by
# scripts/deps-libjpeg-mingw into TAVIX_JPEG_PREFIX (build/deps/
# libjpeg-turbo-mingw for i686, -mingw64 for x86_64; the script is run here
# when the default prefix does not hold the library yet).
include(FindPackageHandleStandardArgs)

if(CMAKE_CROSSCOMPILING AND WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_tavix_jpeg_arch x86_64)
    set(_tavix_jpeg_default ${PROJECT_SOURCE_DIR}/build/deps/libjpeg-turbo-mingw64)
  else()
    set(_tavix_jpeg_arch i686)
    set(_tavix_jpeg_default ${PROJECT_SOURCE_DIR}/build/deps/libjpeg-turbo-mingw)
  endif()
  if(NOT TAVIX_JPEG_PREFIX)
    set(TAVIX_JPEG_PREFIX ${_tavix_jpeg_default})
  endif()
  set(TAVIX_JPEG_PREFIX "${TAVIX_JPEG_PREFIX}" CACHE PATH "libjpeg-turbo built for mingw (scripts/deps-libjpeg-mingw)")
  if(NOT EXISTS ${TAVIX_JPEG_PREFIX}/lib/libjpeg.a AND "${TAVIX_JPEG_PREFIX}" STREQUAL "${_tavix_jpeg_default}")
    message(STATUS "Building libjpeg-turbo for mingw ${_tavix_jpeg_arch} (scripts/deps-libjpeg-mingw)")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/deps-libjpeg-mingw ${_tavix_jpeg_arch})
  endif()
  find_path(TavixJpeg_INCLUDE_DIR jpeglib.h PATHS ${TAVIX_JPEG_PREFIX}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(TavixJpeg_LIBRARY NAMES libjpeg.a PATHS ${TAVIX_JPEG_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_package_handle_standard_args(TavixJpeg REQUIRED_VARS TavixJpeg_LIBRARY TavixJpeg_INCLUDE_DIR)
  if(TavixJpeg_FOUND AND NOT TARGET TavixJpeg::jpeg)
    add_library(TavixJpeg::jpeg STATIC IMPORTED GLOBAL)
    set_target_properties(TavixJpeg::jpeg PROPERTIES
      IMPORTED_LOCATION ${TavixJpeg_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${TavixJpeg_INCLUDE_DIR})
  endif()
else()
  find_path(TavixJpeg_INCLUDE_DIR jpeglib.h)
  find_library(TavixJpeg_LIBRARY NAMES jpeg)
  find_package_handle_standard_args(TavixJpeg REQUIRED_VARS TavixJpeg_LIBRARY TavixJpeg_INCLUDE_DIR)
  if(TavixJpeg_FOUND AND NOT TARGET TavixJpeg::jpeg)
    add_library(TavixJpeg::jpeg UNKNOWN IMPORTED GLOBAL)
    set_target_properties(TavixJpeg::jpeg PROPERTIES
      IMPORTED_LOCATION ${TavixJpeg_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${TavixJpeg_INCLUDE_DIR})
  endif()
endif()
