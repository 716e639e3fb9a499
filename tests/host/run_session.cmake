# Feeds INPUT to `panelhost run` (through EMULATOR, if set) and checks what it printed: the
# route and its revertive, the screen, a malformed line reported, the panel stopped and
# started again, and a clean exit. VARIANT changes the input first:
#   crlf       CR LF line ends, and neither the closing `quit` nor a newline after the last
#              line, which must still be run;
#   long_line  a line too long to keep comes first: it is told and left out.
separate_arguments(args UNIX_COMMAND "${ARGS}")
set(wants "")
if(VARIANT STREQUAL "crlf" OR VARIANT STREQUAL "long_line")
  file(READ ${INPUT} text)
  if(VARIANT STREQUAL "crlf")
    string(REGEX REPLACE "quit\n$" "" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
  else()
    string(REPEAT "choose Sources 1 " 5000 long)
    set(text "${long}\n${text}")
    list(APPEND wants "prompt: a line of more than 65536 bytes was left out")
  endif()
  get_filename_component(name ${INPUT} NAME_WE)
  set(INPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}-${VARIANT}.txt)
  file(WRITE ${INPUT} "${text}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${args} INPUT_FILE ${INPUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message("${out}${err}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "expected exit code 0, got ${rc}")
endif()
foreach(want
    "> RN 7 0 12    = \"Camera 12\""
    "> CE '1' 'Take'"
    "> RC 7 12 34 ',' 0"
    "< revertive 7 34 12 \"Camera 12\""
    "router 7 \"VUR SDI Router\": changed  34 <- 12 \"Camera 12\""
    "prompt:7: unknown step \"frobnicate\""
    "> TP 'text=6' '1' 'New'"
    ${wants})
  string(FIND "${out}${err}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${want}")
  endif()
endforeach()
foreach(failure "expected" "refused")
  string(FIND "${out}${err}" "${failure}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a step failed (${failure})")
  endif()
endforeach()
