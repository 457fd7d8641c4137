cmake_minimum_required(VERSION 3.25)
# A command of the README that scripts/test-all runs as a line of its own:
#   cmake -DREADME=... -DSNIPPET=<snippet.py> -DPYTHON=... -DNAME=<snippet> -DSCRIPT=<test-all> -P ...
execute_process(COMMAND ${PYTHON} ${SNIPPET} ${README} ${NAME}
  OUTPUT_VARIABLE command RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "README has no snippet ${NAME}")
endif()
string(STRIP "${command}" command)
file(STRINGS ${SCRIPT} lines)
if(NOT command IN_LIST lines)
  message(FATAL_ERROR "scripts/test-all does not run '${command}'")
endif()
