# The package configs' version checks: find_package(<package> <request>)
# takes every 0.N.x for a request 0.N (the same minor version, as long as
# the kit is before 1.0), and nothing else.
#   cmake -DPREFIX=<installed kit> -DWORK=<dir> -DVERSION=<kit version> -P versions_check.cmake
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" _ "${VERSION}")
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})
math(EXPR next_minor "${minor} + 1")
math(EXPR next_major "${major} + 1")
math(EXPR next_patch "${patch} + 1")

# request, found
set(cases
  "${major}.${minor}|TRUE"
  "${VERSION}|TRUE"
  "${VERSION} EXACT|TRUE"
  "${major}.${minor}.${next_patch}|FALSE"
  "${major}.${next_minor}|FALSE"
  "${next_major}.${minor}|FALSE"
  "${major}.${minor}...<${major}.${next_minor}|TRUE")
if(minor GREATER 0)
  math(EXPR previous_minor "${minor} - 1")
  list(APPEND cases "${major}.${previous_minor}|FALSE")
endif()

set(requests "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 request)
  list(APPEND requests "${request}")
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
string(REPLACE ";" "|" requests "${requests}")
file(WRITE "${WORK}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(versions C)
string(REPLACE \"|\" \";\" requests \"${requests}\")
foreach(package kavron_api kavron_sim)
  foreach(request IN LISTS requests)
    string(REPLACE \" \" \";\" arguments \"\${request}\")
    unset(\${package}_FOUND)
    find_package(\${package} \${arguments} QUIET NO_DEFAULT_PATH PATHS \"${PREFIX}\")
    message(STATUS \"result: \${package} \${request}: \${\${package}_FOUND}\")
  endforeach()
endforeach()
")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/src" -B "${WORK}/build"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}${err}")
endif()

set(failures "")
foreach(package kavron_api kavron_sim)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 request)
    list(GET case 1 expected)
    if(expected)
      set(line "result: ${package} ${request}: 1")
    else()
      set(line "result: ${package} ${request}: 0")
    endif()
    string(FIND "${out}" "-- ${line}\n" at)
    if(at EQUAL -1)
      string(APPEND failures "  find_package(${package} ${request}): expected found ${expected}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "version checks against kit ${VERSION}:\n${failures}\nconfigure said:\n${out}")
endif()
message(STATUS "find_package version checks of kavron_api and kavron_sim ${VERSION}: as expected")
