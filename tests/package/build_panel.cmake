# Builds a panel project (a folder with its own CMakeLists.txt that finds vexa_panel) in a
# build tree of its own, against the package installed in PREFIX, as its author would; then
# checks that MODULE and its layout file lie in the build folder and, for a DLL, that its
# version resource holds each of RESOURCE_TEXTS (separated by "|").
#
#   cmake -DSOURCE=<panel folder> -DBUILD=<folder> -DPREFIX=<package prefix> -DMODULE=<file>
#         [-DLAYOUT=<file>] [-DGENERATOR=<name>] [-DBUILD_TYPE=<type>] [-DTOOLCHAIN=<file>]
#         [-DC_COMPILER=<path>] [-DCXX_COMPILER=<path>] [-DCXX_FLAGS=<flags>]
#         [-DLINKER_FLAGS=<flags>] [-DRESOURCE_TEXTS=<text>|<text>...] -P build_panel.cmake
foreach(var IN ITEMS SOURCE BUILD PREFIX MODULE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_panel.cmake: -D${var}= is required")
  endif()
endforeach()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Debug)
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR}
              -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${PREFIX}
              -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
foreach(pair IN ITEMS "TOOLCHAIN;CMAKE_TOOLCHAIN_FILE" "C_COMPILER;CMAKE_C_COMPILER"
                      "CXX_COMPILER;CMAKE_CXX_COMPILER" "CXX_FLAGS;CMAKE_CXX_FLAGS"
                      "LINKER_FLAGS;CMAKE_MODULE_LINKER_FLAGS")
  list(GET pair 0 var)
  list(GET pair 1 cache)
  if(${var})
    list(APPEND configure "-D${cache}=${${var}}")
  endif()
endforeach()

file(REMOVE_RECURSE ${BUILD})
foreach(step IN ITEMS configure build)
  if(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${BUILD} --parallel 2)
  else()
    set(command ${configure})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the panel in ${SOURCE} failed to ${step}: ${failed}")
  endif()
endforeach()

foreach(file IN ITEMS ${MODULE} ${LAYOUT})
  if(NOT EXISTS ${BUILD}/${file})
    message(FATAL_ERROR "the panel's build holds no ${file}")
  endif()
endforeach()
# The string table of a version resource is in UTF-16 (little-endian): each byte of an
# ASCII text followed by a zero byte.
if(RESOURCE_TEXTS AND MODULE MATCHES "\\.dll$")
  file(READ ${BUILD}/${MODULE} bytes HEX)
  string(REPLACE "|" ";" texts "${RESOURCE_TEXTS}")
  foreach(text IN LISTS texts)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" wide "${hex}")
    string(FIND "${bytes}" "${wide}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${MODULE}'s version resource does not hold \"${text}\"")
    endif()
  endforeach()
endif()
message(STATUS "built ${BUILD}/${MODULE}")
