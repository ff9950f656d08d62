# Build-wide settings shared by both targets.

set(TAVIX_SANITIZE "" CACHE STRING "Sanitizers for the native build: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set(TAVIX_FORUM_PAGE_ADDRESS "http://www.tavix.net/forum" CACHE STRING "Web address that the forum link of the main window opens")
# Off: only the programs and the library (the Debian package's build), without
# GoogleTest, the tests, the benchmarks and the fuzz targets.
option(TAVIX_BUILD_TESTS "Build the tests, the benchmarks and the fuzz targets" ON)
# Where `cmake --install` puts libvexlo.so, and where tavix-server looks for
# it when it is not beside the program (/usr/lib/<multiarch>/tavix in the
# Debian package).
set(TAVIX_LIBRARY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tavix)
set(TAVIX_LIBRARY_INSTALL_FULL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/tavix)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()

if(TAVIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVIX_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(WIN32)
  # Deliverables must run alone: no libgcc/libstdc++/winpthread DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
else()
  find_package(Threads REQUIRED)
  link_libraries(Threads::Threads)
endif()

# The program's narrow texts (log lines, message boxes) are GBK bytes, as the
# Windows ANSI code page 936 expects them; call this on every target whose
# sources hold such texts, and on the tests that compare them.
function(tavix_gbk_texts target)
  target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
endfunction()

# GoogleTest is built from Debian's sources with the same compiler and flags,
# so the same code serves the native, the sanitizer and the mingw builds.
if(TAVIX_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
