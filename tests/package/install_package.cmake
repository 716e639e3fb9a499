# Installs the package of the build in BUILD into STAGE, then moves it to PREFIX, so that a
# panel built from PREFIX proves the installed package holds no path of where it was
# installed; and checks that none of its CMake files names the build or source folder.
#
#   cmake -DBUILD=<build folder> -DSOURCE=<source folder> -DSTAGE=<folder> -DPREFIX=<folder>
#         -P install_package.cmake
foreach(var IN ITEMS BUILD SOURCE STAGE PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_package.cmake: -D${var}= is required")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE} ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} failed: ${failed}")
endif()
file(RENAME ${STAGE} ${PREFIX})

file(GLOB_RECURSE configs ${PREFIX}/*/cmake/vexa_panel/*.cmake)
if(NOT configs)
  message(FATAL_ERROR "no package vexa_panel under ${PREFIX}")
endif()
foreach(config IN LISTS configs)
  file(READ ${config} text)
  foreach(folder IN ITEMS ${BUILD} ${SOURCE} ${STAGE})
    string(FIND "${text}" "${folder}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${config} names the folder ${folder}")
    endif()
  endforeach()
endforeach()
message(STATUS "vexa_panel installed in ${PREFIX}")
