# Checks what panelhost.exe shows Windows before any code of it runs.
#   cmake -DPROGRAM=<panelhost.exe> -DOBJDUMP=<objdump> -DVERSION=<a.b.c.d> -P check_program_file.cmake
# Every imported DLL is a Windows system DLL; the version resource says VERSION (the
# module's), a program, English (United Kingdom) in Unicode, named panelhost.exe; the
# manifest asks for asInvoker without uiAccess (so no file virtualization), the UTF-8 code
# page and long paths.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/pe_file.cmake)

set(failures "")
macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program file at ${PROGRAM}")
endif()

pe_imports(imports ${OBJDUMP} ${PROGRAM})
if(NOT imports)
  fail("no imported DLLs found (expected at least KERNEL32.dll)")
endif()
foreach(dll IN LISTS imports)
  pe_is_system_dll(system ${dll})
  if(NOT system)
    fail("imports ${dll}, which is not a Windows system DLL")
  endif()
endforeach()

pe_resources_hex(rsrc ${OBJDUMP} ${PROGRAM})
if(rsrc STREQUAL "")
  fail("no .rsrc section")
endif()
pe_fixed_version_hex(fixed_hex ${VERSION} 1)
string(FIND "${rsrc}" "${fixed_hex}" at)
if(at EQUAL -1)
  fail("no fixed version info for version ${VERSION} of a program")
endif()
foreach(text IN ITEMS "VS_VERSION_INFO" "080904b0" "FileVersion" "${VERSION}" "ProductVersion"
                      "OriginalFilename" "panelhost.exe" "FileDescription")
  pe_utf16le_hex(wide "${text}")
  string(FIND "${rsrc}" "${wide}" at)
  if(at EQUAL -1)
    fail("version resource lacks \"${text}\" in UTF-16")
  endif()
endforeach()
foreach(text IN ITEMS "level=\"asInvoker\"" "uiAccess=\"false\"" ">UTF-8</activeCodePage>"
                      ">true</longPathAware>")
  string(HEX "${text}" narrow)
  string(FIND "${rsrc}" "${narrow}" at)
  if(at EQUAL -1)
    fail("manifest lacks ${text}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
message(STATUS "${PROGRAM}: imports, version resource and manifest as Windows expects")
