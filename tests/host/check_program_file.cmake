# Checks what panelhost.exe shows Windows before any code of it runs.
#   cmake -DPROGRAM=<panelhost.exe> -DOBJDUMP=<objdump> -DVERSION=<a.b.c.d> -P check_program_file.cmake
# Every imported DLL is a Windows system DLL; the version resource says VERSION (the
# module's), a program, English (United Kingdom) in Unicode, named panelhost.exe; the
# manifest asks for asInvoker without uiAccess (so no file virtualization), the UTF-8 code
# page and long paths.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/pe_file.cmake)

set(failures "")

if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program file at ${PROGRAM}")
endif()

pe_check_windows_file(failures ${OBJDUMP} ${PROGRAM} ${VERSION} 1 "a program"
  VERSION_TEXTS "VS_VERSION_INFO" "080904b0" "FileVersion" "${VERSION}" "ProductVersion"
                "OriginalFilename" "panelhost.exe" "FileDescription"
  MANIFEST_TEXTS "level=\"asInvoker\"" "uiAccess=\"false\"" ">UTF-8</activeCodePage>"
                 ">true</longPathAware>")

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
message(STATUS "${PROGRAM}: imports, version resource and manifest as Windows expects")
