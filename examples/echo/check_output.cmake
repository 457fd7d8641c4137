# Runs the example on the simulated platform and compares what it prints,
# line for line, with the expected run:
#   cmake -DPROGRAM=<cmd;args> -DEXPECTED=<file> -P check_output.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${EXPECTED}" expected)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example exited with ${status}:\n${out}${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the example printed:\n${out}\nexpected:\n${expected}")
endif()
message(STATUS "the example ran as expected:\n${out}")
