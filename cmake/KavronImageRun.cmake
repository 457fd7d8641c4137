# kavron-run in the module build: the simulator and the program that starts
# packaged images, built for ARM Linux as a nested project (sim/run, with
# cmake/arm-linux-gnueabi.cmake), and the script `kavron-run` that runs it
# under qemu-arm.  Sets KAVRON_RUN_EXECUTABLE, which kavron_add_image_test
# runs.  Needs arm-linux-gnueabi-g++ (Debian package g++-arm-linux-gnueabi)
# and qemu-arm (qemu-user).
find_program(KAVRON_ARM_LINUX_CXX arm-linux-gnueabi-g++)
find_program(KAVRON_QEMU_ARM qemu-arm)
if(NOT KAVRON_ARM_LINUX_CXX OR NOT KAVRON_QEMU_ARM)
  message(FATAL_ERROR "kavron-run needs arm-linux-gnueabi-g++ and qemu-arm (Debian packages g++-arm-linux-gnueabi and qemu-user; scripts/deps installs them), or -DKAVRON_IMAGE_RUN=OFF")
endif()

include(ExternalProject)
set(kavron_run_dir ${CMAKE_BINARY_DIR}/kavron-run-arm)
set(KAVRON_ARM_LINUX_ROOT /usr/arm-linux-gnueabi)
ExternalProject_Add(kavron_run_arm
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/sim/run
  BINARY_DIR ${kavron_run_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-linux-gnueabi.cmake
             -DCMAKE_BUILD_TYPE=Release
             -DKAVRON_ARM_LINUX_ROOT=${KAVRON_ARM_LINUX_ROOT}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${kavron_run_dir}/kavron-run-arm ${kavron_run_dir}/layout_check_arm_linux)

# The command in this tree, and as installed beside the simulator's libraries.
set(KAVRON_RUN_PROGRAM ${kavron_run_dir}/kavron-run-arm)
configure_file(${PROJECT_SOURCE_DIR}/sim/run/kavron-run.in ${CMAKE_BINARY_DIR}/kavron-run @ONLY)
set(KAVRON_RUN_EXECUTABLE ${CMAKE_BINARY_DIR}/kavron-run CACHE INTERNAL "kavron-run of this tree")
# The module build's layout checks, compiled for ARM Linux (its test runs them).
set(KAVRON_RUN_LAYOUT_CHECK ${KAVRON_QEMU_ARM} -L ${KAVRON_ARM_LINUX_ROOT} ${kavron_run_dir}/layout_check_arm_linux
  CACHE INTERNAL "The layout checks built with kavron-run")
set(KAVRON_RUN_PROGRAM ../${CMAKE_INSTALL_LIBDIR}/kavron_sim/kavron-run-arm)
configure_file(${PROJECT_SOURCE_DIR}/sim/run/kavron-run.in ${CMAKE_BINARY_DIR}/installed/kavron-run @ONLY)
install(PROGRAMS ${kavron_run_dir}/kavron-run-arm DESTINATION ${CMAKE_INSTALL_LIBDIR}/kavron_sim COMPONENT sim)
install(PROGRAMS ${CMAKE_BINARY_DIR}/installed/kavron-run DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)

# Its manual page, compressed as Debian keeps them (gzip -n: no time stamp).
find_program(KAVRON_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/sim/run/kavron-run.1 ${CMAKE_BINARY_DIR}/man-sim/kavron-run.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man-sim/kavron-run.1.gz
  COMMAND ${KAVRON_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/man-sim/kavron-run.1
  DEPENDS ${CMAKE_BINARY_DIR}/man-sim/kavron-run.1
  VERBATIM)
add_custom_target(kavron_run_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/man-sim/kavron-run.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/man-sim/kavron-run.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
