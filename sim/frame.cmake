# ---------------------------------------------------------------------------
# The frame and the units, in one place for every build of the simulator:
# kavron_sim_add_frame(<target>) makes the static library from the sources,
# include directories, definitions and host libraries below, and the native,
# 32-bit and ThreadSanitizer builds all call it; each then adds only its
# own compile flags.  A unit adds its sources (and anything it needs) here,
# and lists itself in src/units.def.  Also included by the benchmarks.
# ---------------------------------------------------------------------------

find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The internet services (SSL contexts and sessions, MQTT, HTTP(S), FTP(S)...)
# run on the host's OpenSSL, libmosquitto and libcurl, which exist here for
# the host's native mode only: a build for another architecture (the 32-bit
# -m32 build, an ARM Linux build) says NO_INTERNET, and those slots stay
# stubs there.  KAVRON_SIM_INTERNET turns them off everywhere.
option(KAVRON_SIM_INTERNET "Simulate the internet services on OpenSSL, libmosquitto and libcurl (native builds)" ON)
if(KAVRON_SIM_INTERNET)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KAVRON_SIM_INET REQUIRED libssl libcrypto libmosquitto libcurl)
endif()

# kavron_sim_add_frame(<target> [NO_INTERNET])
function(kavron_sim_add_frame target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INTERNET" "" "")
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_library(${target} STATIC)

  target_sources(${target} PRIVATE
    ${dir}/src/frame/table.cpp
    ${dir}/src/frame/scheduler.cpp
    ${dir}/src/frame/run.cpp
    ${dir}/src/frame/stop.c
    ${dir}/src/frame/trace.cpp
    ${dir}/src/frame/trace_events.cpp
    ${dir}/src/frame/restart.cpp)

  # Core: kernel, heap, console and formatting, time of day; what the user
  # gives (numbers, times, sizes, the files options name) and the timeline
  # reader of the pin and network scripts.
  target_sources(${target} PRIVATE
    ${dir}/src/units/kernel.cpp
    ${dir}/src/units/heap.cpp
    ${dir}/src/units/heap_host.c
    ${dir}/src/units/console.cpp
    ${dir}/src/units/time.cpp
    ${dir}/src/units/user_input.cpp
    ${dir}/src/units/timeline.cpp)

  # Devices: files, flash partitions, serial ports, pins, power and reset,
  # clock.  The *_host.cpp files and their neutral headers are the host-side
  # halves (host headers only); the others are the units, on the kit's headers.
  target_sources(${target} PRIVATE
    ${dir}/src/units/files.cpp
    ${dir}/src/units/files_host.cpp
    ${dir}/src/units/flash.cpp
    ${dir}/src/units/flash_host.cpp
    ${dir}/src/units/uart.cpp
    ${dir}/src/units/serial_host.cpp
    ${dir}/src/units/gpio.cpp
    ${dir}/src/units/gpio_script.cpp
    ${dir}/src/units/power.cpp
    ${dir}/src/units/rtc.cpp
    ${dir}/src/units/clock_calc.cpp
    ${dir}/src/units/device_options.cpp)

  # Application update: the package and the firmware image (ota.cpp; ota_host.cpp),
  # checked by the package check that kavron-run uses (run/package.c).
  target_sources(${target} PRIVATE
    ${dir}/src/units/ota.cpp
    ${dir}/src/units/ota_host.cpp
    ${dir}/run/package.c)

  # Network: sockets and name lookup, cellular state and the network timeline.
  # Module-side files include the kit's headers, net_host.cpp the host's; the
  # two meet only through net_host.h.
  target_sources(${target} PRIVATE
    ${dir}/src/units/sockets.cpp
    ${dir}/src/units/net_records.cpp
    ${dir}/src/units/net_host.cpp
    ${dir}/src/units/cellular.cpp
    ${dir}/src/units/cellular_model.cpp
    ${dir}/src/units/sms_pdu.cpp
    ${dir}/src/units/messages.cpp)

  # Internet services: the SSL contexts (tls_contexts.cpp, module side;
  # tls_host.cpp, OpenSSL), the raw SSL sessions (ssl.cpp; ssl_host.cpp), the MQTT
  # client (mqtt.cpp; mqtt_host.cpp, libmosquitto); the HTTP(S), FTP(S), NTP, HTP and
  # ping clients (web.cpp, module side; web_host.cpp, libcurl and the host's UDP and
  # ICMP sockets).  Linked by plain library names, so that the
  # installed package needs nothing but the libraries' development packages.
  if(KAVRON_SIM_INTERNET AND NOT arg_NO_INTERNET)
    target_sources(${target} PRIVATE
      ${dir}/src/units/tls_contexts.cpp
      ${dir}/src/units/tls_host.cpp
      ${dir}/src/units/ssl.cpp
      ${dir}/src/units/ssl_host.cpp
      ${dir}/src/units/mqtt.cpp
      ${dir}/src/units/mqtt_host.cpp
      ${dir}/src/units/web.cpp
      ${dir}/src/units/web_host.cpp)
    target_compile_definitions(${target} PRIVATE KAVRON_SIM_INTERNET=1)
    target_include_directories(${target} SYSTEM PRIVATE ${KAVRON_SIM_INET_INCLUDE_DIRS})
    target_link_libraries(${target} PUBLIC ${KAVRON_SIM_INET_LIBRARIES})
  endif()

  # Positioning and the modem's command side: the GNSS receiver replaying an
  # NMEA log, the report queues, AT commands and cell location.
  target_sources(${target} PRIVATE
    ${dir}/src/units/gnss.cpp
    ${dir}/src/units/nmea.cpp
    ${dir}/src/units/modem_at.cpp)

  # The C files are the ones a task stopped in exit() or abort() unwinds
  # through later (stop.c, heap_host.c).
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C>:-fexceptions>)
  target_include_directories(${target}
    PUBLIC
      $<BUILD_INTERFACE:${dir}/include>
    PRIVATE
      ${dir}/src
      ${dir}/src/frame
      ${dir}/run)
  target_link_libraries(${target} PUBLIC Threads::Threads)

  # The trace shows enumerations by their enumerators' names: the tables are
  # generated from the public headers at build time.
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  file(GLOB public_headers CONFIGURE_DEPENDS ${dir}/../lib/inc/*.h)
  add_custom_command(
    OUTPUT ${generated}/enum_names.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${Python3_EXECUTABLE} ${dir}/tools/enum_names.py ${generated}/enum_names.h ${public_headers}
    DEPENDS ${dir}/tools/enum_names.py ${public_headers}
    COMMENT "Enumerator names for the trace (${target})"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated}/enum_names.h)

  # The kit's version, which --version prints.
  file(CONFIGURE OUTPUT ${generated}/version.cpp
    CONTENT "// Written by the build from the kit's version.\nnamespace kavron::sim {\nextern const char kKitVersion[] = \"@PROJECT_VERSION@\";\n}\n" @ONLY)
  target_sources(${target} PRIVATE ${generated}/version.cpp)
  target_include_directories(${target} PRIVATE ${generated})
endfunction()

