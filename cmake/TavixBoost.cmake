# Boost's header-only libraries (Boost.CRC for the DSU server's packets,
# Beast and Asio for the web endpoint), as one INTERFACE target below every
# component: the include folder and nothing else. server/web adds Asio's
# settings in a target of its own.
if(TARGET tavix_boost_include)
  return()
endif()
if(WIN32)
  # The cross build takes Debian's Boost headers alone, through a folder that
  # holds only boost/, so no other Linux header can slip into a Windows compile.
  find_path(debian_boost_include boost/crc.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT debian_boost_include)
    message(FATAL_ERROR "Boost headers not found in /usr/include (Debian package libboost-dev; run scripts/setup)")
  endif()
  set(tavix_boost_only ${CMAKE_BINARY_DIR}/boost-include)
  if(NOT EXISTS ${tavix_boost_only}/boost)
    file(MAKE_DIRECTORY ${tavix_boost_only})
    file(CREATE_LINK ${debian_boost_include}/boost ${tavix_boost_only}/boost SYMBOLIC)
  endif()
  set(tavix_boost_include_dir ${tavix_boost_only})
else()
  find_package(Boost 1.74 REQUIRED)
  set(tavix_boost_include_dir ${Boost_INCLUDE_DIRS})
endif()
add_library(tavix_boost_include INTERFACE)
target_include_directories(tavix_boost_include SYSTEM INTERFACE ${tavix_boost_include_dir})
