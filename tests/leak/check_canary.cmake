# Runs the leak canary (-DCANARY=path) with the environment of the test run
# and passes only when the leak check reported its block and failed it.
execute_process(COMMAND ${CANARY} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "leak canary exited 0: leak detection is off (ASAN_OPTIONS=$ENV{ASAN_OPTIONS})\n${err}")
endif()
if(NOT err MATCHES "LeakSanitizer: detected memory leaks" OR NOT err MATCHES "4242 byte")
  message(FATAL_ERROR "leak canary failed (${rc}) without the leak report:\n${err}")
endif()
message(STATUS "leak canary: reported and failed (${rc}) as it should")
