# Packages one application binary; run by kavron_add_application after the
# link, in script mode:
#   cmake -DCRC=<crc> -DNAME=<name> -DBIN=<in.bin> -DPKG=<out.pkg> -DMAX_SIZE=<bytes or 0> -P KavronPackage.cmake

file(SIZE "${BIN}" image_size)
math(EXPR packaged_size "${image_size} + 8")

# crc itself does not treat an image larger than the maximum as an error (it
# just does not pad), so the size is checked here first.
if(MAX_SIZE GREATER 0 AND packaged_size GREATER MAX_SIZE)
  math(EXPR overflow "${packaged_size} - ${MAX_SIZE}")
  message(FATAL_ERROR "${NAME}: image of ${image_size} bytes plus the 8-byte header does not fit in MAX_SIZE ${MAX_SIZE}: ${overflow} bytes over")
endif()

set(crc_args "${BIN}" "${PKG}")
if(MAX_SIZE GREATER 0)
  list(APPEND crc_args ${MAX_SIZE})
  set(packaged_size ${MAX_SIZE})
endif()

execute_process(COMMAND "${CRC}" ${crc_args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "SUCCESS!! fileSize:0x([0-9a-f]+) crc value:0x([0-9a-f]+)")
  message(FATAL_ERROR "${NAME}: packaging with ${CRC} failed (exit ${status}):\n${out}${err}")
endif()
set(crc_value ${CMAKE_MATCH_2})

file(SIZE "${PKG}" written)
if(NOT written EQUAL packaged_size)
  message(FATAL_ERROR "${NAME}: ${PKG} is ${written} bytes, expected ${packaged_size}")
endif()

if(MAX_SIZE GREATER 0)
  math(EXPR headroom "${MAX_SIZE} - ${image_size} - 8")
  set(room "headroom ${headroom} of ${MAX_SIZE} bytes")
else()
  set(room "no MAX_SIZE")
endif()
message(STATUS "${NAME}: image ${image_size} bytes, packaged ${packaged_size} bytes, crc 0x${crc_value}, ${room} (packaged by ${CRC})")
