# Records a session of `panelhost run` (through EMULATOR, if set) into RECORDING, with
# INPUT on standard input (none: --no-prompt, until the module ends the process), or driven
# by the script DRIVER (record_web.sh: the web page and the prompt), then replays it: it
# must hold the lines WANT (separated by ^), pass with the module it was recorded with
# (RUN_ARGS' --module and --base, as REPLAY_ARGS), and fail with the module CHANGED at
# CHANGED_LINE.
separate_arguments(run_args UNIX_COMMAND "${RUN_ARGS}")
separate_arguments(replay_args UNIX_COMMAND "${REPLAY_ARGS}")
file(REMOVE ${RECORDING})
if(DRIVER)
  execute_process(COMMAND sh ${DRIVER} ${RECORDING} ${PROGRAM} ${run_args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "run: expected exit code 0, got ${rc}\n${out}${err}")
  endif()
elseif(INPUT)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} run --record ${RECORDING} ${run_args}
                  INPUT_FILE ${INPUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "run: expected exit code 0, got ${rc}\n${out}${err}")
  endif()
else()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} run --no-prompt --record ${RECORDING}
                          ${run_args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(rc STREQUAL "0")
    message(FATAL_ERROR "run: the module was to end the process\n${out}${err}")
  endif()
endif()
file(READ ${RECORDING} recorded)
message("${recorded}")
string(REPLACE "^" ";" wants "${WANT}")
foreach(want IN LISTS wants)
  string(FIND "${recorded}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the recording: ${want}")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} replay ${RECORDING} ${replay_args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "the recording does not replay:\n${out}${err}")
endif()
if(CHANGED)
  # The same replay, with CHANGED in place of the module.
  set(changed_args "")
  set(module_next FALSE)
  foreach(arg IN LISTS replay_args)
    if(module_next)
      set(module_next FALSE)
    elseif(arg STREQUAL "--module")
      set(module_next TRUE)
    else()
      list(APPEND changed_args ${arg})
    endif()
  endforeach()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} replay ${RECORDING} ${changed_args}
                          --module ${CHANGED}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc STREQUAL "1" OR NOT "${out}${err}" MATCHES "${CHANGED_LINE}")
    message(FATAL_ERROR "expected the changed module to fail at ${CHANGED_LINE}, got ${rc}:\n"
                        "${out}${err}")
  endif()
endif()
