# kavron_add_application(<target> [MAX_SIZE <bytes>])
#
# After <target> links for the module, makes its raw binary (objcopy -O
# binary), packages it with `crc` (padding to MAX_SIZE when given), checks
# the packaged image and prints one summary line: image size, packaged size,
# checksum and the headroom to MAX_SIZE.  An image that does not fit in
# MAX_SIZE fails the build with the overflow in bytes, before packaging.
#
# Outputs beside the ELF: <name>.bin, <name>.map and the packaged <name>.pkg.
#
# The packaging tool is KAVRON_CRC_EXECUTABLE, set by the package config to
# the `crc` installed with the SDK (or by the SDK's own build tree); the
# summary names the one it ran.

set(_kavron_application_dir ${CMAKE_CURRENT_LIST_DIR})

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
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "kavron_add_application: no objcopy for this toolchain")
  endif()

  set(stem $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>)
  target_link_options(${target} PRIVATE "-Wl,-Map=${stem}.map")
  if(TARGET kavron_crc_host)
    add_dependencies(${target} kavron_crc_host)
  endif()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${stem}.bin
    COMMAND ${CMAKE_COMMAND}
            -DCRC=${KAVRON_CRC_EXECUTABLE}
            -DNAME=${target}
            -DBIN=${stem}.bin
            -DPKG=${stem}.pkg
            -DMAX_SIZE=${APP_MAX_SIZE}
            -P ${_kavron_application_dir}/KavronPackage.cmake
    VERBATIM)
endfunction()
