cmake_minimum_required(VERSION 3.25)
# The README's command that builds and tests the simulator is a line that
# scripts/test-all runs, so CI runs it as the README shows it.
execute_process(COMMAND ${PYTHON} ${SNIPPET} ${README} sim-workflow
  OUTPUT_VARIABLE command RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "README has no snippet sim-workflow")
endif()
string(STRIP "${command}" command)
file(STRINGS ${SCRIPT} lines)
if(NOT command IN_LIST lines)
  message(FATAL_ERROR "scripts/test-all does not run '${command}'")
endif()
