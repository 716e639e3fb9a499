# Runs `panelhost run --no-prompt` on a module that ends the process from inside a call
# (MODULE, with BASE as its base path) and checks that it ended non-zero, saying PATTERN.
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} run --no-prompt --module ${MODULE} --base ${BASE}
                        ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message("${out}${err}")
if(rc STREQUAL "0" OR rc MATCHES "timeout")
  message(FATAL_ERROR "expected the program to end non-zero, got: ${rc}")
endif()
string(FIND "${out}${err}" "${PATTERN}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "missing from the output: ${PATTERN}")
endif()
