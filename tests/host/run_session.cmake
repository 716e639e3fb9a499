# Feeds INPUT to `panelhost run` (through EMULATOR, if set) and checks what it printed: the
# route and its revertive, the screen, a malformed line reported, the panel stopped and
# started again, and a clean exit. ENDINGS=crlf feeds it with CR LF line ends instead, and
# without its closing `quit` nor a newline after its last line, which must still be run.
separate_arguments(args UNIX_COMMAND "${ARGS}")
if(ENDINGS STREQUAL "crlf")
  file(READ ${INPUT} text)
  string(REGEX REPLACE "quit\n$" "" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  get_filename_component(name ${INPUT} NAME_WE)
  set(INPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}-crlf.txt)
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
    "prompt:7: unknown step 'frobnicate'"
    "> TP 'text=6' '1' 'New'")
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
