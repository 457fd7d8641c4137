# The host-side halves of the device units (files, flash, serial ports, pin
# timeline, clock texts): plain C++ on the host's own headers, no kit header.
add_library(kavron_sim_device_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpio_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock_calc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_options.cpp)
target_include_directories(kavron_sim_device_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
target_link_libraries(kavron_sim_device_host PUBLIC Threads::Threads)
