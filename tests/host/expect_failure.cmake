# Runs PROGRAM (through EMULATOR, if set) with ARGS; passes when it exits with EXIT (default 1;
# "crash": ended by a signal or an exception, never 0 nor 1) within a minute and its output
# matches PATTERN.
if(NOT DEFINED EXIT)
  set(EXIT 1)
endif()
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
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
