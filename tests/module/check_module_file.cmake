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

function(run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The hex digits of a text as UTF-16LE, the way the resource compiler stores it.
function(utf16le_hex out text)
  string(HEX "${text}" ascii)
  string(REGEX REPLACE "(..)" "\\100" wide "${ascii}")
  set(${out} "${wide}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "no module file at ${MODULE}")
endif()

if(MODE STREQUAL "elf")
  run_tool(listing ${NM} -D --defined-only ${MODULE})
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
  run_tool(headers ${OBJDUMP} -p ${MODULE})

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

  # Imports: only DLLs every Windows system has.
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  if(NOT imports)
    fail("no imported DLLs found (expected at least KERNEL32.dll)")
  endif()
  set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll ws2_32.dll
                  ucrtbase.dll shell32.dll ole32.dll)
  foreach(entry IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
      fail("imports ${dll}, which is not a Windows system DLL")
    endif()
  endforeach()

  # Resources: the raw bytes of .rsrc as one hex string.
  execute_process(COMMAND ${OBJDUMP} -s -j .rsrc ${MODULE} OUTPUT_VARIABLE dump
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(dump "")
  endif()
  string(REGEX MATCHALL "\n [0-9a-f]+ [^\n]*" dump_rows "${dump}")
  set(rsrc "")
  foreach(row IN LISTS dump_rows)
    # address, up to four groups of hex digits, two blanks, then the printable column
    string(REGEX REPLACE "^\n [0-9a-f]+ " "" hex_part "${row}")
    string(FIND "${hex_part}" "  " gap)
    string(SUBSTRING "${hex_part}" 0 ${gap} hex_part)
    string(REPLACE " " "" hex_part "${hex_part}")
    string(APPEND rsrc "${hex_part}")
  endforeach()
  if(rsrc STREQUAL "")
    fail("no .rsrc section")
  endif()

  # VS_FIXEDFILEINFO: signature, structure version, file version 1.0.0.1, product version
  # 1.0.0.1, flags mask, flags, VOS_NT_WINDOWS32, VFT_DLL.
  set(fixed "bd04effe" "00000100" "00000100" "01000000" "00000100" "01000000" "3f000000"
            "00000000" "04000400" "02000000")
  string(JOIN "" fixed_hex ${fixed})
  string(FIND "${rsrc}" "${fixed_hex}" at)
  if(at EQUAL -1)
    fail("no fixed version info for version 1.0.0.1 of a DLL")
  endif()
  foreach(text IN ITEMS "1.0.0.1" "080904b0" "VS_VERSION_INFO")
    utf16le_hex(wide "${text}")
    string(FIND "${rsrc}" "${wide}" at)
    if(at EQUAL -1)
      fail("version resource lacks \"${text}\" in UTF-16")
    endif()
  endforeach()
  foreach(text IN ITEMS "level=\"asInvoker\"" "uiAccess=\"false\"")
    string(HEX "${text}" narrow)
    string(FIND "${rsrc}" "${narrow}" at)
    if(at EQUAL -1)
      fail("manifest lacks ${text}")
    endif()
  endforeach()

else()
  message(FATAL_ERROR "MODE must be elf or pe, not '${MODE}'")
endif()

if(failures)
  message(FATAL_ERROR "${MODULE}:\n${failures}")
endif()
message(STATUS "${MODULE}: exports, imports and resources as a host expects")
