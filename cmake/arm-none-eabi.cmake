# Toolchain for the module's application core: arm-none-eabi GCC with newlib,
# Thumb-2.  Applications choose their own --specs; the test programs of this
# project link with rdimon.specs (semihosting) and run under qemu-arm.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KAVRON_CPU "cortex-r5" CACHE STRING "Application core of the module (-mcpu)")
set(KAVRON_FLOAT_ABI "soft" CACHE STRING "Floating-point ABI of the platform (-mfloat-abi)")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVRON_CPU KAVRON_FLOAT_ABI)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

set(_kavron_arch "-mcpu=${KAVRON_CPU} -mthumb -mfloat-abi=${KAVRON_FLOAT_ABI}")
set(CMAKE_C_FLAGS_INIT "${_kavron_arch}")
set(CMAKE_CXX_FLAGS_INIT "${_kavron_arch}")
set(CMAKE_ASM_FLAGS_INIT "${_kavron_arch}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs built here run on the host under user-mode emulation of the core,
# which also serves the semihosting calls of rdimon.specs.
find_program(KAVRON_QEMU_ARM qemu-arm)
if(KAVRON_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KAVRON_QEMU_ARM};-cpu;${KAVRON_CPU}")
endif()
