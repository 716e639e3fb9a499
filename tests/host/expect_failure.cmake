# Runs PROGRAM (through EMULATOR, if set) with ARGS; passes when it exits with EXIT (default 1;
# "crash": ended by a signal or an exception, never 0 nor 1) within a minute and its output
# matches PATTERN. Its standard input is INPUT, if given.
if(NOT DEFINED EXIT)
  set(EXIT 1)
endif()
separate_arguments(args UNIX_COMMAND "${ARGS}")
# Standard input: INPUT if given.
set(input "")
if(DEFINED INPUT)
  set(input INPUT_FILE ${INPUT})
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60 ${input})
message("${out}${err}")
if(EXIT STREQUAL "crash")
  if(rc STREQUAL "0" OR rc STREQUAL "1" OR rc MATCHES "timeout")
    message(FATAL_ERROR "expected the program to crash, got ${rc}")
  endif()
elseif(NOT rc STREQUAL "${EXIT}")
  message(FATAL_ERROR "expected exit code ${EXIT}, got ${rc}")
endif()
if(NOT "${out}${err}" MATCHES "${PATTERN}")
  message(FATAL_ERROR "the output does not match: ${PATTERN}")
endif()
