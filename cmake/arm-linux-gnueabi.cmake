# Toolchain for kavron-run: ARM Linux (arm-linux-gnueabi, soft-float EABI as
# the module build), the simulator and the program that starts a packaged
# image, all run under qemu-arm user mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# ARMv7-A, so that the simulator's code and the image's Thumb-2 code call
# each other with BLX and return with BX (interworking); soft float, as the
# image's default.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfloat-abi=soft")

set(KAVRON_ARM_LINUX_ROOT /usr/arm-linux-gnueabi CACHE PATH "The ARM Linux C library's root (libc6-armel-cross)")
set(CMAKE_FIND_ROOT_PATH ${KAVRON_ARM_LINUX_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks for ARM Linux libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${KAVRON_ARM_LINUX_ROOT}/lib/pkgconfig:/usr/lib/arm-linux-gnueabi/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(KAVRON_QEMU_ARM qemu-arm)
if(KAVRON_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KAVRON_QEMU_ARM};-L;${KAVRON_ARM_LINUX_ROOT}")
endif()
