# kavron_add_application(<target> [MAX_SIZE <bytes>])
#
# Makes <target> an application image for the module and packages it.
#
# Link: the kit's layout (kavron_app.ld.in, configured from the cache
# variables below into <target>.ld beside the target's build files), no C
# start-up files (-nostartfiles: the image starts at kavron_start, the
# library's start routine), unused sections dropped (--gc-sections),
# newlib-nano with GCC (--specs=nano.specs), and the kit's newlib system
# calls (printf and puts to the platform's debug output, everything else
# ENOSYS).  The target keeps its own options and libraries; it must link
# kavron::api and define app_main(void *service_table).
#
# After the link: checks that the image's first byte is kavron_start and
# that .data and .bss fit the RAM region, makes the raw binary (objcopy -O
# binary), packages it with `crc` (padding to MAX_SIZE when given), checks
# the packaged image and prints a summary: image size, packaged size,
# checksum, headroom to MAX_SIZE, RAM use.  Any check that fails fails the
# build, with the numbers.  An image that does not fit in MAX_SIZE fails
# with the overflow in bytes, before packaging.
#
# Outputs beside the ELF: <name>.bin, <name>.map, the packaged <name>.pkg
# and <name>.image, the addresses below as kavron-run reads them.
#
# Memory map (cache variables; the defaults suit the tests under qemu-arm,
# the real values come from the module's memory map):
#   KAVRON_APP_ADDRESS  where the platform places the payload (the image)
#   KAVRON_RAM_ADDRESS  start of the application's RAM (.data, .bss)
#   KAVRON_RAM_SIZE     bytes of that RAM
#
# The packaging tool is KAVRON_CRC_EXECUTABLE, set by the package config to
# the `crc` installed with the SDK (or by the SDK's own build tree); the
# summary names the one it ran.

set(_kavron_application_dir ${CMAKE_CURRENT_LIST_DIR})

set(KAVRON_APP_ADDRESS "0x10000000" CACHE STRING "Address at which the platform places the application image")
set(KAVRON_RAM_ADDRESS "0x10100000" CACHE STRING "Start of the application's RAM (.data and .bss)")
set(KAVRON_RAM_SIZE "0x100000" CACHE STRING "Bytes of the application's RAM")

function(_kavron_check_address name)
  if(NOT ${name} MATCHES "^(0x[0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${name} must be a number (decimal or 0x hexadecimal), not '${${name}}'")
  endif()
  math(EXPR value "${${name}}")
  if(value LESS 0 OR value GREATER 4294967295)
    message(FATAL_ERROR "${name} ${${name}} is outside the 32-bit address space")
  endif()
endfunction()

function(kavron_add_application target)
  cmake_parse_arguments(PARSE_ARGV 1 APP "" "MAX_SIZE" "")
  if(APP_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kavron_add_application: unexpected arguments ${APP_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED APP_MAX_SIZE)
    set(APP_MAX_SIZE 0)
  elseif(NOT APP_MAX_SIZE MATCHES "^[0-9]+$" OR APP_MAX_SIZE GREATER 2147483647)
    message(FATAL_ERROR "kavron_add_application: MAX_SIZE must be a byte count up to 2147483647, not '${APP_MAX_SIZE}'")
  endif()
  if(NOT KAVRON_CRC_EXECUTABLE)
    message(FATAL_ERROR "kavron_add_application: KAVRON_CRC_EXECUTABLE is not set (find_package(kavron_api) sets it)")
  endif()
  foreach(tool CMAKE_OBJCOPY CMAKE_READELF CMAKE_NM)
    if(NOT ${tool})
      message(FATAL_ERROR "kavron_add_application: no ${tool} for this toolchain")
    endif()
  endforeach()
  foreach(var KAVRON_APP_ADDRESS KAVRON_RAM_ADDRESS KAVRON_RAM_SIZE)
    _kavron_check_address(${var})
  endforeach()
  if(TARGET kavron::syscalls)
    set(syscalls kavron::syscalls)
  else()
    message(FATAL_ERROR "kavron_add_application: no kavron::syscalls (find_package(kavron_api) gives it)")
  endif()

  # The image may grow up to the RAM region when that lies above it, else
  # up to the end of the address space.
  math(EXPR app "${KAVRON_APP_ADDRESS}")
  math(EXPR ram "${KAVRON_RAM_ADDRESS}")
  math(EXPR ram_end "${ram} + ${KAVRON_RAM_SIZE}")
  math(EXPR misaligned "(${app} | ${ram}) % 4")
  if(misaligned)
    message(FATAL_ERROR "KAVRON_APP_ADDRESS (${KAVRON_APP_ADDRESS}) and KAVRON_RAM_ADDRESS (${KAVRON_RAM_ADDRESS}) must be multiples of 4")
  endif()
  if(ram_end GREATER 4294967296 OR (ram LESS_EQUAL app AND ram_end GREATER app))
    message(FATAL_ERROR "the RAM region (${KAVRON_RAM_SIZE} bytes at ${KAVRON_RAM_ADDRESS}) runs into the image at ${KAVRON_APP_ADDRESS} or past the address space")
  endif()
  if(ram GREATER app)
    math(EXPR limit "${ram} - ${app}" OUTPUT_FORMAT HEXADECIMAL)
  else()
    math(EXPR limit "4294967296 - ${app}" OUTPUT_FORMAT HEXADECIMAL)
  endif()
  set(KAVRON_IMAGE_LIMIT ${limit})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.ld)
  configure_file(${_kavron_application_dir}/kavron_app.ld.in ${script} @ONLY)

  target_link_libraries(${target} PRIVATE ${syscalls})
  target_link_options(${target} PRIVATE
    -nostartfiles
    "LINKER:-T,${script}"
    "LINKER:--gc-sections"
    "$<$<OR:$<LINK_LANG_AND_ID:C,GNU>,$<LINK_LANG_AND_ID:CXX,GNU>>:--specs=nano.specs>")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  _kavron_check_and_package(${target} ${APP_MAX_SIZE})
endfunction()

# The steps after the link, for an image however it was linked: the map,
# the checks, the binary and the package.
function(_kavron_check_and_package target max_size)
  set(stem $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>)
  # Where the image goes and its RAM, beside the package, for kavron-run.
  file(GENERATE OUTPUT ${stem}.image CONTENT
"# ${target}: where the platform places the packaged image ($<TARGET_FILE_BASE_NAME:${target}>.pkg)
# and the application's RAM (written by kavron_add_application; read by kavron-run)
app-address = ${KAVRON_APP_ADDRESS}
ram-address = ${KAVRON_RAM_ADDRESS}
ram-size = ${KAVRON_RAM_SIZE}
")
  target_link_options(${target} PRIVATE "LINKER:-Map=${stem}.map")
  if(TARGET kavron_crc_host)
    add_dependencies(${target} kavron_crc_host)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${stem}.bin
    COMMAND ${CMAKE_COMMAND}
            -DCRC=${KAVRON_CRC_EXECUTABLE}
            -DNAME=${target}
            -DELF=$<TARGET_FILE:${target}>
            -DREADELF=${CMAKE_READELF}
            -DNM=${CMAKE_NM}
            -DRAM_ADDRESS=${KAVRON_RAM_ADDRESS}
            -DRAM_SIZE=${KAVRON_RAM_SIZE}
            -DBIN=${stem}.bin
            -DPKG=${stem}.pkg
            -DMAX_SIZE=${max_size}
            -P ${_kavron_application_dir}/KavronPackage.cmake
    VERBATIM)
endfunction()

# kavron_add_image_test(<name> <target> [ARGS <arg>...])
#
# Registers the CTest test <name>: the packaged image of <target> (an
# application of kavron_add_application) started by `kavron-run` on the
# simulated platform, with the simulator's options ARGS (--time-limit,
# --network-script, --fs-root, ...).  The test passes when the run ends with
# status 0 (the application finished, or powered off); its output is the
# application's.  kavron-run comes with the simulator (Debian package
# kavron-sim): KAVRON_RUN_EXECUTABLE, found on the PATH and under
# CMAKE_PREFIX_PATH when not set.  Without it the test is not registered,
# and configuring says so.
function(kavron_add_image_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 T "" "" "ARGS")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kavron_add_image_test: unexpected arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kavron_add_image_test: no target ${target}")
  endif()
  if(NOT KAVRON_RUN_EXECUTABLE)
    find_program(KAVRON_RUN_EXECUTABLE kavron-run)
  endif()
  if(NOT KAVRON_RUN_EXECUTABLE)
    message(WARNING "kavron_add_image_test(${name}): kavron-run not found (it comes with the simulator, Debian package kavron-sim); the test is not registered")
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${KAVRON_RUN_EXECUTABLE} $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pkg ${T_ARGS})
endfunction()
