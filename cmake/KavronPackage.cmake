# Checks and packages one application image; run by kavron_add_application
# after the link, in script mode:
#   cmake -DCRC=<crc> -DNAME=<name> -DELF=<image.elf> -DREADELF=<readelf> -DNM=<nm>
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

# Sections and load segments, from readelf's tables (GNU readelf and
# llvm-readelf print the same ones).  objcopy -O binary writes the loaded
# contents from the lowest load address on; a section's load address is its
# segment's physical address plus its offset into the segment.
execute_process(COMMAND "${READELF}" -SW -lW "${ELF}" RESULT_VARIABLE status OUTPUT_VARIABLE tables ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  reject("${READELF} -SW -lW failed: ${err}")
endif()
string(REPLACE ";" "," tables "${tables}")
string(REPLACE "\n" ";" lines "${tables}")
set(sections "")
set(segments "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *\\[ *[0-9]+\\] +([^ ]+) +([A-Z][A-Z_0-9]*) +([0-9a-f]+) +([0-9a-f]+) +([0-9a-f]+) +[0-9a-f]+ +([A-Za-z]*) ")
    list(APPEND sections "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}|${CMAKE_MATCH_5}|flags ${CMAKE_MATCH_6}")
  elseif(line MATCHES "^ *LOAD +0x([0-9a-f]+) +0x([0-9a-f]+) +0x([0-9a-f]+) +0x([0-9a-f]+) +0x([0-9a-f]+)")
    list(APPEND segments "${CMAKE_MATCH_1}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}")
  endif()
endforeach()

set(image_start "")
set(ram_end ${RAM_ADDRESS})
set(data_size 0)
set(bss_size 0)
math(EXPR ram_limit "${RAM_ADDRESS} + ${RAM_SIZE}")
foreach(entry IN LISTS sections)
  string(REPLACE "|" ";" f "${entry}")
  list(GET f 0 section)
  list(GET f 1 type)
  list(GET f 5 flags)
  if(NOT flags MATCHES "^flags [A-Za-z]*A")
    continue()
  endif()
  list(GET f 2 vma)
  list(GET f 3 offset)
  list(GET f 4 size)
  math(EXPR vma "0x${vma}")
  math(EXPR offset "0x${offset}")
  math(EXPR size "0x${size}")
  # Loaded contents make the binary.
  if(NOT type STREQUAL "NOBITS" AND size GREATER 0)
    foreach(segment IN LISTS segments)
      string(REPLACE "|" ";" g "${segment}")
      list(GET g 0 seg_offset)
      list(GET g 1 seg_lma)
      list(GET g 2 seg_size)
      math(EXPR seg_offset "0x${seg_offset}")
      math(EXPR seg_end "${seg_offset} + 0x${seg_size}")
      if(NOT offset LESS seg_offset AND offset LESS seg_end)
        math(EXPR lma "0x${seg_lma} + ${offset} - ${seg_offset}")
        if(image_start STREQUAL "" OR lma LESS image_start)
          set(image_start ${lma})
          set(first_section ${section})
        endif()
        break()
      endif()
    endforeach()
  endif()
  # What lives in RAM: .data, .bss and anything else placed there.
  if(NOT vma LESS RAM_ADDRESS AND vma LESS ram_limit)
    math(EXPR end "${vma} + ${size}")
    if(end GREATER ram_end)
      set(ram_end ${end})
    endif()
    if(type STREQUAL "NOBITS")
      math(EXPR bss_size "${bss_size} + ${size}")
    else()
      math(EXPR data_size "${data_size} + ${size}")
    endif()
  endif()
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
