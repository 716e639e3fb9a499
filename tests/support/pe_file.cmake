# What the PE file checks share (included by tests/module/check_module_file.cmake and
# tests/host/check_program_file.cmake). They read a Windows program or DLL with objdump.

# Runs a tool; its standard output goes to `out`, and a failure ends the check.
function(pe_run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The hex digits of a text as UTF-16LE, the way the resource compiler stores it.
function(pe_utf16le_hex out text)
  string(HEX "${text}" ascii)
  string(REGEX REPLACE "(..)" "\\100" wide "${ascii}")
  set(${out} "${wide}" PARENT_SCOPE)
endfunction()

# The names of the DLLs the file imports, in lower case.
function(pe_imports out objdump file)
  pe_run_tool(headers ${objdump} -p ${file})
  string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${headers}")
  set(dlls "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    list(APPEND dlls "${dll}")
  endforeach()
  set(${out} "${dlls}" PARENT_SCOPE)
endfunction()

# Whether a DLL (in lower case) comes with every Windows system.
function(pe_is_system_dll out dll)
  set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll ws2_32.dll
                  ucrtbase.dll shell32.dll ole32.dll mswsock.dll)
  if(dll IN_LIST system_dlls OR dll MATCHES "^api-ms-win-")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The raw bytes of the file's .rsrc section as one hex string (empty without one).
function(pe_resources_hex out objdump file)
  execute_process(COMMAND ${objdump} -s -j .rsrc ${file} OUTPUT_VARIABLE dump ERROR_QUIET
                  RESULT_VARIABLE rc)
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
  set(${out} "${rsrc}" PARENT_SCOPE)
endfunction()

# The hex of a VS_FIXEDFILEINFO's start as stored: signature, structure version, file and
# product version (a.b.c.d), flags mask 0x3f, no flags, VOS_NT_WINDOWS32, then `file_type`
# (1 a program, 2 a DLL).
function(pe_fixed_version_hex out version file_type)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$" parts "${version}")
  if(NOT parts)
    message(FATAL_ERROR "a version of four numbers, not '${version}'")
  endif()
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  set(words "")
  foreach(number IN LISTS numbers)
    math(EXPR value "${number}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" value "${value}")
    string(LENGTH "${value}" length)
    while(length LESS 4)
      string(PREPEND value "0")
      math(EXPR length "${length} + 1")
    endwhile()
    # Little-endian 16-bit halves: MS holds (1, 0) as 0000 0100.
    string(SUBSTRING "${value}" 2 2 low)
    string(SUBSTRING "${value}" 0 2 high)
    list(APPEND words "${low}${high}")
  endforeach()
  list(GET words 0 w0)
  list(GET words 1 w1)
  list(GET words 2 w2)
  list(GET words 3 w3)
  set(ms "${w1}${w0}")
  set(ls "${w3}${w2}")
  set(${out} "bd04effe00000100${ms}${ls}${ms}${ls}3f00000000000000040004000${file_type}000000"
      PARENT_SCOPE)
endfunction()

# What a Windows file of ours shows before any code of it runs, for `file` built as
# `version` of `file_type` (1 a program, 2 a DLL, named `kind` in the messages): every
# imported DLL is a Windows system DLL, its resources hold the fixed version info, each of
# VERSION_TEXTS in UTF-16 (the version resource) and each of MANIFEST_TEXTS (the manifest).
# Appends a line "  <what is wrong>\n" to the variable named `failures_var` for each fault.
function(pe_check_windows_file failures_var objdump file version file_type kind)
  cmake_parse_arguments(PARSE_ARGV 6 arg "" "" "VERSION_TEXTS;MANIFEST_TEXTS")
  set(found "")
  pe_imports(imports ${objdump} ${file})
  if(NOT imports)
    string(APPEND found "  no imported DLLs found (expected at least KERNEL32.dll)\n")
  endif()
  foreach(dll IN LISTS imports)
    pe_is_system_dll(system ${dll})
    if(NOT system)
      string(APPEND found "  imports ${dll}, which is not a Windows system DLL\n")
    endif()
  endforeach()

  pe_resources_hex(rsrc ${objdump} ${file})
  if(rsrc STREQUAL "")
    string(APPEND found "  no .rsrc section\n")
  endif()
  pe_fixed_version_hex(fixed_hex ${version} ${file_type})
  string(FIND "${rsrc}" "${fixed_hex}" at)
  if(at EQUAL -1)
    string(APPEND found "  no fixed version info for version ${version} of ${kind}\n")
  endif()
  foreach(text IN LISTS arg_VERSION_TEXTS)
    pe_utf16le_hex(wide "${text}")
    string(FIND "${rsrc}" "${wide}" at)
    if(at EQUAL -1)
      string(APPEND found "  version resource lacks \"${text}\" in UTF-16\n")
    endif()
  endforeach()
  foreach(text IN LISTS arg_MANIFEST_TEXTS)
    string(HEX "${text}" narrow)
    string(FIND "${rsrc}" "${narrow}" at)
    if(at EQUAL -1)
      string(APPEND found "  manifest lacks ${text}\n")
    endif()
  endforeach()
  set(${failures_var} "${${failures_var}}${found}" PARENT_SCOPE)
endfunction()
