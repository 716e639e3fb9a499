# vexa_add_panel_module(<target> SOURCES <files...> LAYOUT <file.vexa_ui> VERSION <a.b.c.d>
#                       DESCRIPTION <text> [COMPANY <text>] [PRODUCT <text>]
#                       [COPYRIGHT <text>] [OUTPUT_DIRECTORY <folder>])
#
# Builds a loadable panel module named <target> from SOURCES, linked with vexa::framework:
# on Linux <target>.so (no "lib" prefix), whose version script exports only
# load_vexa_client_script and which must leave no symbol undefined; on Windows <target>.dll,
# exporting that one symbol through a .def file, with a DllMain, the C and C++ runtimes
# linked statically, and a version resource and manifest made from the arguments. The module
# and a copy of LAYOUT land in OUTPUT_DIRECTORY (the current build folder by default), where
# hosts look for them side by side.
#
# On Windows the RC language must be enabled in the calling directory or above: finding the
# package does it, and so does add_subdirectory of framework/ for the directories below.
#
# The templates it fills in live in module/ beside this file, both in the source tree and
# in the installed package.

function(vexa_add_panel_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "LAYOUT;VERSION;DESCRIPTION;COMPANY;PRODUCT;COPYRIGHT;OUTPUT_DIRECTORY"
                        "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexa_add_panel_module(${target}): unknown arguments "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required IN ITEMS SOURCES LAYOUT VERSION DESCRIPTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "vexa_add_panel_module(${target}): ${required} is required")
    endif()
  endforeach()
  if(NOT arg_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "vexa_add_panel_module(${target}): VERSION must be four numbers "
                        "a.b.c.d, not \"${arg_VERSION}\"")
  endif()
  set(version_commas "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
  if(NOT arg_PRODUCT)
    set(arg_PRODUCT ${target})
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(layout ${arg_LAYOUT} ABSOLUTE)
  if(NOT EXISTS ${layout})
    message(FATAL_ERROR "vexa_add_panel_module(${target}): no layout file ${layout}")
  endif()
  get_filename_component(layout_name ${layout} NAME)
  set(templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module)

  add_library(${target} MODULE ${arg_SOURCES})
  # The factory's declaration exports it when this is defined (vexa/abi.h).
  target_compile_definitions(${target} PRIVATE VUR_BUILDING_MODULE)
  target_link_libraries(${target} PRIVATE vexa::framework)
  set_target_properties(${target} PROPERTIES
    PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON
    LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
    RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})

  if(WIN32)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_module)
    set(VEXA_MODULE_FILE ${target}.dll)
    set(VEXA_MODULE_NAME ${target})
    set(VEXA_MODULE_VERSION ${arg_VERSION})
    set(VEXA_MODULE_VERSION_COMMAS ${version_commas})
    # Each text in the string table as a quoted resource string ("" stands for a quote);
    # COMPANY and COPYRIGHT only when given.
    set(VEXA_MODULE_STRINGS "")
    foreach(entry IN ITEMS "CompanyName;COMPANY" "FileDescription;DESCRIPTION"
                           "FileVersion;VERSION" "InternalName;=${target}"
                           "LegalCopyright;COPYRIGHT" "OriginalFilename;=${target}.dll"
                           "ProductName;PRODUCT" "ProductVersion;VERSION")
      list(GET entry 0 key)
      list(GET entry 1 source)
      if(source MATCHES "^=(.*)")
        set(value "${CMAKE_MATCH_1}")
      else()
        set(value "${arg_${source}}")
      endif()
      if(NOT value STREQUAL "")
        string(REPLACE "\"" "\"\"" value "${value}")
        string(APPEND VEXA_MODULE_STRINGS "      VALUE \"${key}\", \"${value}\"\n")
      endif()
    endforeach()
    set(VEXA_MODULE_MANIFEST ${generated}/${target}.manifest)
    configure_file(${templates}/module.manifest.in ${VEXA_MODULE_MANIFEST} @ONLY)
    configure_file(${templates}/module.rc.in ${generated}/${target}.rc @ONLY)
    configure_file(${templates}/module.def.in ${generated}/${target}.def @ONLY)
    target_sources(${target} PRIVATE ${templates}/dllmain.cpp ${generated}/${target}.rc
                                     ${generated}/${target}.def)
    set_property(SOURCE ${generated}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${VEXA_MODULE_MANIFEST})
    set_target_properties(${target} PROPERTIES SUFFIX ".dll")
    if(MSVC)
      set_target_properties(${target} PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    else()
      # The DLL carries its C and C++ runtimes, so that it needs no compiler DLL beside it;
      # no time stamp, so that two links of the same objects give the same bytes.
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                                            -Wl,--no-insert-timestamp)
    endif()
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    target_link_options(${target} PRIVATE -Wl,--version-script=${templates}/module.map
                                          -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${templates}/module.map)
  endif()

  configure_file(${layout} ${arg_OUTPUT_DIRECTORY}/${layout_name} COPYONLY)
endfunction()
