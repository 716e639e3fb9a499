# The commit the tree is at, fixed when the build is configured, and the release's version:
# the project's version alone at a tag, else followed by the commit. A tree without git (or
# outside a repository) gives "unknown" as the commit.
#
# Sets VUR_COMMIT and VUR_RELEASE_VERSION, and writes the latter to release_version in the
# build folder, where scripts/release reads it.
set(VUR_COMMIT unknown)
set(VUR_RELEASE_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=10 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND commit)
    set(VUR_COMMIT ${commit})
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE not_tagged
                    OUTPUT_QUIET ERROR_QUIET)
    if(not_tagged)
      set(VUR_RELEASE_VERSION ${PROJECT_VERSION}-${VUR_COMMIT})
    endif()
  endif()
endif()
file(WRITE ${CMAKE_BINARY_DIR}/release_version "${VUR_RELEASE_VERSION}\n")
