# Checks and packages one application image; run by kavron_add_application
# after the link, in script mode:
#   cmake -DCRC=<crc> -DNAME=<name> -DELF=<image.elf> -DOBJDUMP=<objdump> -DNM=<nm>
#         -DRAM_ADDRESS=<address> -DRAM_SIZE=<bytes> -DBIN=<in.bin> -DPKG=<out.pkg>
#         -DMAX_SIZE=<bytes or 0> -P KavronPackage.cmake
#
# A failed check removes the ELF and the binary, so that the next build
# links and checks again instead of taking the image as built.

function(reject text)
  file(REMOVE "${ELF}" "${BIN}" "${PKG}")
  message(FATAL_ERROR "${NAME}: ${text}")
endfunction()

function(hex value out)
  math(EXPR h "${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${h} PARENT_SCOPE)
endfunction()

# The sections, from GNU objdump's table: a line with index, name, size,
# VMA, LMA, file offset and alignment, then a line of flags.
execute_process(COMMAND "${OBJDUMP}" -h "${ELF}" RESULT_VARIABLE status OUTPUT_VARIABLE table ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  reject("${OBJDUMP} -h failed: ${err}")
endif()
string(REPLACE ";" "," table "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(image_start "")
set(ram_end ${RAM_ADDRESS})
set(data_size 0)
set(bss_size 0)
math(EXPR ram_limit "${RAM_ADDRESS} + ${RAM_SIZE}")
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-fA-F]+) +([0-9a-fA-F]+) +([0-9a-fA-F]+) +[0-9a-fA-F]+ +2\\*\\*[0-9]+ *$")
    set(section ${CMAKE_MATCH_1})
    math(EXPR size "0x${CMAKE_MATCH_2}")
    math(EXPR vma "0x${CMAKE_MATCH_3}")
    math(EXPR lma "0x${CMAKE_MATCH_4}")
    continue()
  endif()
  if(section STREQUAL "" OR NOT line MATCHES "ALLOC")
    set(section "")
    continue()
  endif()
  # Loaded contents make the binary, from the lowest load address on.
  if(line MATCHES "LOAD" AND line MATCHES "CONTENTS" AND size GREATER 0)
    if(image_start STREQUAL "" OR lma LESS image_start)
      set(image_start ${lma})
      set(first_section ${section})
    endif()
  endif()
  # What lives in RAM: .data, .bss and anything else placed there.
  if(NOT vma LESS RAM_ADDRESS AND vma LESS ram_limit)
    math(EXPR end "${vma} + ${size}")
    if(end GREATER ram_end)
      set(ram_end ${end})
    endif()
    if(line MATCHES "CONTENTS")
      math(EXPR data_size "${data_size} + ${size}")
    else()
      math(EXPR bss_size "${bss_size} + ${size}")
    endif()
  endif()
  set(section "")
endforeach()
if(image_start STREQUAL "")
  reject("${ELF} has no loaded contents")
endif()

# The image's first byte must be the start routine.
execute_process(COMMAND "${NM}" -P "${ELF}" RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  reject("${NM} -P failed: ${err}")
endif()
hex(${image_start} image_start_hex)
if(NOT symbols MATCHES "(^|\n)kavron_start [Tt] ([0-9a-fA-F]+)")
  reject("the image's first byte (${image_start_hex}, section ${first_section}) is not the start routine: the image has no kavron_start (link it with kavron_add_application's layout)")
endif()
math(EXPR start "0x${CMAKE_MATCH_2} & ~1")
hex(${start} start_hex)
if(NOT start EQUAL image_start)
  reject("the image's first byte (${image_start_hex}, section ${first_section}) is not the start routine kavron_start (${start_hex})")
endif()

# .data and .bss must fit the RAM region.
math(EXPR ram_used "${ram_end} - ${RAM_ADDRESS}")
if(ram_used GREATER RAM_SIZE)
  math(EXPR ram_over "${ram_used} - ${RAM_SIZE}")
  math(EXPR ram_size "${RAM_SIZE}")
  reject("RAM: .data and .bss take ${ram_used} bytes, the region at ${RAM_ADDRESS} has ${ram_size}: ${ram_over} bytes over")
endif()

file(SIZE "${BIN}" image_size)
math(EXPR packaged_size "${image_size} + 8")

# crc itself does not treat an image larger than the maximum as an error (it
# just does not pad), so the size is checked here first.
if(MAX_SIZE GREATER 0 AND packaged_size GREATER MAX_SIZE)
  math(EXPR overflow "${packaged_size} - ${MAX_SIZE}")
  reject("image of ${image_size} bytes plus the 8-byte header does not fit in MAX_SIZE ${MAX_SIZE}: ${overflow} bytes over")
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
math(EXPR ram_free "${RAM_SIZE} - ${ram_used}")
math(EXPR ram_size "${RAM_SIZE}")
message(STATUS "${NAME}: starts at kavron_start ${start_hex}; RAM ${ram_used} of ${ram_size} bytes at ${RAM_ADDRESS} (.data ${data_size}, .bss ${bss_size}), ${ram_free} free")
