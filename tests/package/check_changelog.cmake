# debian/changelog's latest entry is the project's version: scripts/package
# adds the commit for a snapshot, but a release names the version in both
# places. Run as: cmake -DCHANGELOG=... -DVERSION=... -P check_changelog.cmake
file(READ ${CHANGELOG} text)
string(REGEX MATCH "^[^\n]*" first "${text}")
if(NOT first MATCHES "^tavix \\(([^)]+)\\) [a-z-]+; urgency=[a-z]+$")
  message(FATAL_ERROR "debian/changelog: the first line is no entry: '${first}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog says ${CMAKE_MATCH_1}, CMakeLists.txt says ${VERSION}")
endif()
message(STATUS "debian/changelog: ${CMAKE_MATCH_1}")
