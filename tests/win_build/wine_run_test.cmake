# SPDX-License-Identifier: BSD-2-Clause
# cmake "-DRUN=emulator|with|bars" -DPROGRAM=exit_program.exe -DOUTPUT=scratch.txt
#       -P wine_run_test.cmake
# What the Windows build's tests rely on from tools/wine-run: the program's
# exit status comes back unchanged, its output without the CRs of CRLF line
# ends, and an unhandled exception is a non-zero status with wine's one-line
# report (no debugger session: no backtrace, no waiting for one).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" run "${RUN}")
# Arguments, expected status (FAULT: any non-zero one), what stderr holds.
set(cases "0|0|" "3|3|" "37|37|" "|FAULT|Unhandled page fault")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 argument)
  list(GET fields 1 want)
  list(GET fields 2 report)
  # Into a file: execute_process would drop the CRs of a captured output
  # itself, while a test's output reaches ctest as it is.
  execute_process(COMMAND ${run} ${PROGRAM} ${argument}
                  RESULT_VARIABLE status OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE err)
  file(READ ${OUTPUT} out HEX)
  set(what "'${PROGRAM} ${argument}'")
  # "exit program running\n"
  if(NOT out STREQUAL "657869742070726f6772616d2072756e6e696e670a")
    message(SEND_ERROR "${what}: standard output (hex) ${out}, want one line without CR")
  endif()
  if(want STREQUAL "FAULT")
    if(status EQUAL 0 OR NOT status MATCHES "^[0-9]+$")
      message(SEND_ERROR "${what}: status '${status}' after an access violation, want non-zero")
    endif()
  elseif(NOT status STREQUAL want)
    message(SEND_ERROR "${what}: status '${status}', want ${want}")
  endif()
  if(report AND NOT err MATCHES "${report}")
    message(SEND_ERROR "${what}: no '${report}' on standard error: '${err}'")
  endif()
  if(err MATCHES "Backtrace")
    message(SEND_ERROR "${what}: the debugger ran: '${err}'")
  endif()
  message(STATUS "${what}: status ${status}")
endforeach()
