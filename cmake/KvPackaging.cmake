# CPack: the installed tree as kestrovalin-<version>-win64.zip (Windows build)
# or kestrovalin-<version>-Linux-x86_64.tar.gz (Linux build), written to
# <build>/packages/ (or cpack -B DIR) with a SHA256SUMS file beside it that
# lists every archive of this version there: packages of both platforms made
# into one folder share one SHA256SUMS.
#
# Reproducible: entries are sorted and owner-neutral, and every entry is dated
# SOURCE_DATE_EPOCH (taken from the environment, else from the last commit).
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_NAME kestrovalin)
set(CPACK_PACKAGE_VENDOR "the kestrovalin authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tracking-data plugin for camera-tracking hosts")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_ARCHIVE_THREADS 1)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging/post_build.cmake)
set(CPACK_KV_PACKAGE_GLOB "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-*")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CPACK_KV_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE CPACK_KV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT CPACK_KV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "Packages: no SOURCE_DATE_EPOCH and no git history; archive entries keep their file dates")
  set(CPACK_KV_SOURCE_DATE_EPOCH "")
endif()

include(CPack)
