# Checks what the module file shows a host before any code of it runs.
#   cmake -DMODE=elf -DMODULE=<file> -DNM=<nm> -P check_module_file.cmake
#   cmake -DMODE=pe -DMODULE=<file> -DOBJDUMP=<objdump> -P check_module_file.cmake
# elf: `nm -D --defined-only` lists load_vexa_client_script and nothing else.
# pe:  the export table names load_vexa_client_script and nothing else; every imported DLL
#      is a Windows system DLL (no C++ runtime, libgcc or pthread DLL to ship beside it); the
#      version resource says 1.0.0.1, a DLL, English (United Kingdom) in Unicode; the
#      manifest asks for asInvoker without uiAccess.

cmake_minimum_required(VERSION 3.25)

set(expected_export load_vexa_client_script)
set(failures "")

macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/../support/pe_file.cmake)

if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "no module file at ${MODULE}")
endif()

if(MODE STREQUAL "elf")
  pe_run_tool(listing ${NM} -D --defined-only ${MODULE})
  string(REGEX MATCHALL "[^\n]+" rows "${listing}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^.* " "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
  if(NOT names STREQUAL expected_export)
    fail("defined dynamic symbols are [${names}], expected [${expected_export}]")
  endif()

elseif(MODE STREQUAL "pe")
  pe_run_tool(headers ${OBJDUMP} -p ${MODULE})

  # Exports: the rows after "[Ordinal/Name Pointer] Table" up to the first blank line.
  string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
  if(at EQUAL -1)
    fail("no export name table")
  else()
    string(SUBSTRING "${headers}" ${at} -1 tail)
    string(REGEX MATCH "Table\n([^\n]+\n)+" table "${tail}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
    set(names "")
    foreach(row IN LISTS rows)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
      list(APPEND names "${name}")
    endforeach()
    if(NOT names STREQUAL expected_export)
      fail("exported names are [${names}], expected [${expected_export}]")
    endif()
  endif()

  # Imports: only DLLs every Windows system has; VS_FIXEDFILEINFO of version 1.0.0.1 of a DLL.
  pe_check_windows_file(failures ${OBJDUMP} ${MODULE} 1.0.0.1 2 "a DLL"
    VERSION_TEXTS "1.0.0.1" "080904b0" "VS_VERSION_INFO"
    MANIFEST_TEXTS "level=\"asInvoker\"" "uiAccess=\"false\"")

else()
  message(FATAL_ERROR "MODE must be elf or pe, not '${MODE}'")
endif()

if(failures)
  message(FATAL_ERROR "${MODULE}:\n${failures}")
endif()
message(STATUS "${MODULE}: exports, imports and resources as a host expects")
