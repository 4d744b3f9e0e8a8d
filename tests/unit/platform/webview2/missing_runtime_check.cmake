# Starts the Windows program under wine, where no WebView2 runtime exists, and checks its way
# out: the line on standard error, start-up's failure line with the reason, status 101.
#   cmake -DEMULATOR=<wine runner;...> -DPROGRAM=<quorvane-shell.exe> -P missing_runtime_check.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
message(STATUS "status: ${status}\nstandard error:\n${err}")
set(expected_lines
  "[window] the Microsoft Edge WebView2 Runtime is not installed"
  "failed to run the Quorvane desktop shell: the Microsoft Edge WebView2 Runtime is not installed")
foreach(line IN LISTS expected_lines)
  string(FIND "${err}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "standard error lacks the line: ${line}")
  endif()
endforeach()
if(NOT status EQUAL 101)
  message(FATAL_ERROR "the program ended with ${status}, not the start-up failure status 101")
endif()
