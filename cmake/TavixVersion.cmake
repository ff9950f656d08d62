# The program's version: the project's VERSION, and in a git checkout the
# short commit after it (1.0.1+g1a2b3c4), so that a build names the sources it
# came from. A tree without git (the Debian package's build, a source archive)
# has the plain version.
#
# TAVIX_PACKAGE_VERSION, when given (debian/rules passes the version of
# debian/changelog), is the version as it stands: it must be the project's
# version, or that version with a "+..." suffix, so the package and the
# programs in it never disagree.
#
# Gives TAVIX_VERSION, the target tavix_version (include "tavix_version.h":
# TAVIX_VERSION, TAVIX_VERSION_MAJOR/_MINOR/_PATCH) and
# <build>/tavix-version.txt, which scripts/package reads.

set(TAVIX_PACKAGE_VERSION "" CACHE STRING "Version of the package being built (empty: the project's version and the git commit)")

if(TAVIX_PACKAGE_VERSION)
  if(NOT TAVIX_PACKAGE_VERSION STREQUAL PROJECT_VERSION
     AND NOT TAVIX_PACKAGE_VERSION MATCHES "^${PROJECT_VERSION}\\+[A-Za-z0-9.~+]+$")
    message(FATAL_ERROR "TAVIX_PACKAGE_VERSION ${TAVIX_PACKAGE_VERSION} is not the project's version "
                        "${PROJECT_VERSION} (update debian/changelog or project(VERSION) in CMakeLists.txt)")
  endif()
  set(TAVIX_VERSION ${TAVIX_PACKAGE_VERSION})
else()
  set(TAVIX_VERSION ${PROJECT_VERSION})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _tavix_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _tavix_git_rc ERROR_QUIET)
    # Only the project's own checkout counts, not a repository that happens
    # to hold a copy of the sources further up.
    if(_tavix_git_rc EQUAL 0)
      get_filename_component(_tavix_git_top "${_tavix_git_top}" REALPATH)
      get_filename_component(_tavix_source "${PROJECT_SOURCE_DIR}" REALPATH)
    endif()
    if(_tavix_git_rc EQUAL 0 AND _tavix_git_top STREQUAL _tavix_source)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE _tavix_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE _tavix_git_rc ERROR_QUIET)
      if(_tavix_git_rc EQUAL 0 AND _tavix_commit MATCHES "^[0-9a-f]+$")
        set(TAVIX_VERSION "${PROJECT_VERSION}+g${_tavix_commit}")
      endif()
      # A new commit or checkout configures again, so the version follows HEAD.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path logs/HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE _tavix_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(_tavix_head_log)
        get_filename_component(_tavix_head_log "${_tavix_head_log}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        if(EXISTS "${_tavix_head_log}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tavix_head_log}")
        endif()
      endif()
    endif()
  endif()
endif()
message(STATUS "Tavix version ${TAVIX_VERSION}")

set(_tavix_version_dir ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavix_version.h.in ${_tavix_version_dir}/tavix_version.h @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tavix-version.txt CONTENT "${TAVIX_VERSION}\n" @ONLY)
add_library(tavix_version INTERFACE)
target_include_directories(tavix_version INTERFACE ${_tavix_version_dir})
