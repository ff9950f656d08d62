# The C++ QR code library (qrcodegen), as the imported target tavix::qrcodegen.
# Sources include it as <qrcodegen.hpp>.
#
# Native builds use the system's static library (Debian's libqrcodegencpp-dev:
# /usr/include/qrcodegen, libqrcodegencpp.a). The Windows builds link the
# library built for mingw by scripts/deps-qrcodegen-mingw into
# TAVIX_QRCODEGEN_PREFIX (build/deps/qrcodegen-mingw for i686, -mingw64 for
# x86_64; the script is run here when the default prefix does not hold the
# library yet).
include(FindPackageHandleStandardArgs)

if(CMAKE_CROSSCOMPILING AND WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_tavix_qr_arch x86_64)
    set(_tavix_qr_default ${PROJECT_SOURCE_DIR}/build/deps/qrcodegen-mingw64)
  else()
    set(_tavix_qr_arch i686)
    set(_tavix_qr_default ${PROJECT_SOURCE_DIR}/build/deps/qrcodegen-mingw)
  endif()
  if(NOT TAVIX_QRCODEGEN_PREFIX)
    set(TAVIX_QRCODEGEN_PREFIX ${_tavix_qr_default})
  endif()
  set(TAVIX_QRCODEGEN_PREFIX "${TAVIX_QRCODEGEN_PREFIX}" CACHE PATH "qrcodegen built for mingw (scripts/deps-qrcodegen-mingw)")
  if(NOT EXISTS ${TAVIX_QRCODEGEN_PREFIX}/lib/libqrcodegencpp.a
     AND "${TAVIX_QRCODEGEN_PREFIX}" STREQUAL "${_tavix_qr_default}")
    message(STATUS "Building qrcodegen for mingw ${_tavix_qr_arch} (scripts/deps-qrcodegen-mingw)")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/deps-qrcodegen-mingw ${_tavix_qr_arch})
  endif()
  find_path(TavixQrcodegen_INCLUDE_DIR qrcodegen.hpp PATHS ${TAVIX_QRCODEGEN_PREFIX}/include/qrcodegen
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(TavixQrcodegen_LIBRARY NAMES libqrcodegencpp.a PATHS ${TAVIX_QRCODEGEN_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
  find_path(TavixQrcodegen_INCLUDE_DIR qrcodegen.hpp PATH_SUFFIXES qrcodegen)
  # The static library: the server needs no extra shared library at run time.
  # The Debian package links the shared one instead (TAVIX_QRCODEGEN_STATIC
  # off), so the library stays a dependency of the package, not a copy in it.
  option(TAVIX_QRCODEGEN_STATIC "Link the system's static qrcodegen library (native builds)" ON)
  if(TAVIX_QRCODEGEN_STATIC)
    find_library(TavixQrcodegen_LIBRARY NAMES libqrcodegencpp.a qrcodegencpp)
  else()
    find_library(TavixQrcodegen_LIBRARY NAMES qrcodegencpp)
  endif()
endif()

find_package_handle_standard_args(TavixQrcodegen REQUIRED_VARS TavixQrcodegen_LIBRARY TavixQrcodegen_INCLUDE_DIR)
if(TavixQrcodegen_FOUND AND NOT TARGET tavix::qrcodegen)
  add_library(tavix::qrcodegen UNKNOWN IMPORTED GLOBAL)
  set_target_properties(tavix::qrcodegen PROPERTIES
    IMPORTED_LOCATION ${TavixQrcodegen_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${TavixQrcodegen_INCLUDE_DIR})
endif()
