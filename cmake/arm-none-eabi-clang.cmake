# Toolchain for the module's application core with LLVM: clang compiles for
# arm-none-eabi (Thumb-2) against the newlib and libstdc++ headers of
# Debian's arm-none-eabi packages; arm-none-eabi-gcc drives the link, so that
# GNU ld, newlib's multilib for these flags, libgcc, the C start-up files,
# --specs files and linker scripts all work as with the GCC toolchain file.
# Archives and the other binary tools are the GNU ones of the same packages.
#
# Enumerations: clang's default for arm-none-eabi is 4 bytes, GCC's (and so
# that of newlib and libstdc++ as Debian builds them) is the smallest that
# holds the values.  The kavron headers do not depend on either, but code
# that shares an enumeration with the C or C++ runtime does (libstdc++'s
# red-black tree nodes carry one), so this file asks clang for short
# enumerations like the runtime, and GNU ld's enum-size check stays on.
#
# Clang marks its objects with .note.GNU-stack, GCC's start-up files have
# none; GNU ld would then warn about an executable stack, which means
# nothing on the core: -z noexecstack says so.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KAVRON_CPU "cortex-r5" CACHE STRING "Application core of the module (-mcpu)")
set(KAVRON_FLOAT_ABI "soft" CACHE STRING "Floating-point ABI of the platform (-mfloat-abi)")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVRON_CPU KAVRON_FLOAT_ABI)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(_kavron_arch -mcpu=${KAVRON_CPU} -mthumb -mfloat-abi=${KAVRON_FLOAT_ABI})
string(JOIN " " _kavron_arch_flags ${_kavron_arch})

find_program(KAVRON_ARM_GCC arm-none-eabi-gcc)
find_program(KAVRON_ARM_GXX arm-none-eabi-g++)
if(NOT KAVRON_ARM_GCC OR NOT KAVRON_ARM_GXX)
  message(FATAL_ERROR "arm-none-eabi-clang: arm-none-eabi-gcc and arm-none-eabi-g++ are needed for newlib and the link (Debian: gcc-arm-none-eabi)")
endif()

# Where newlib and libstdc++ live for these flags, as GCC chooses them: its
# multilib directory (thumb/v7/nofp for a Cortex-R5 with soft float) and the
# target root above newlib's lib/<multilib>/libc.a.
execute_process(COMMAND ${KAVRON_ARM_GCC} ${_kavron_arch} -print-multi-directory
  OUTPUT_VARIABLE _kavron_multilib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${KAVRON_ARM_GCC} ${_kavron_arch} -print-file-name=libc.a
  OUTPUT_VARIABLE _kavron_libc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${KAVRON_ARM_GCC} -dumpversion
  OUTPUT_VARIABLE _kavron_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
cmake_path(NORMAL_PATH _kavron_libc)
string(REGEX REPLACE "/lib(/${_kavron_multilib})?/libc\\.a$" "" _kavron_target_root "${_kavron_libc}")
set(_kavron_cxx_include "${_kavron_target_root}/include/c++/${_kavron_gcc_version}")
foreach(required "${_kavron_target_root}/include/stdlib.h" "${_kavron_cxx_include}/arm-none-eabi/${_kavron_multilib}/bits/c++config.h")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "arm-none-eabi-clang: ${required} not found (Debian: libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib)")
  endif()
endforeach()

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET arm-none-eabi)
  set(CMAKE_${lang}_FLAGS_INIT "${_kavron_arch_flags} -fshort-enums")
endforeach()
# Clang finds newlib's headers and libstdc++'s below the target root; only
# libstdc++'s configuration for this multilib needs naming.
set(CMAKE_SYSROOT_COMPILE "${_kavron_target_root}")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${_kavron_cxx_include}/arm-none-eabi/${_kavron_multilib}")

# The link: GCC's driver with the same core flags; --specs, -T and the like
# come from the targets' link options as with GCC.  CMAKE_<LANG>_FLAGS stay
# with the compile (GCC's driver would refuse clang's own options): flags the
# link needs go in CMAKE_EXE_LINKER_FLAGS or the targets' link options.
set(CMAKE_C_LINK_EXECUTABLE
  "${KAVRON_ARM_GCC} ${_kavron_arch_flags} <CMAKE_C_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE
  "${KAVRON_ARM_GXX} ${_kavron_arch_flags} <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,noexecstack")

foreach(tool AR RANLIB NM OBJCOPY OBJDUMP SIZE STRIP)
  string(TOLOWER ${tool} _kavron_tool)
  find_program(CMAKE_${tool} arm-none-eabi-${_kavron_tool})
endforeach()
find_program(CMAKE_LINKER arm-none-eabi-ld)
set(CMAKE_C_COMPILER_AR "${CMAKE_AR}")
set(CMAKE_CXX_COMPILER_AR "${CMAKE_AR}")
set(CMAKE_C_COMPILER_RANLIB "${CMAKE_RANLIB}")
set(CMAKE_CXX_COMPILER_RANLIB "${CMAKE_RANLIB}")

# Programs built here run on the host under user-mode emulation of the core,
# which also serves the semihosting calls of rdimon.specs.
find_program(KAVRON_QEMU_ARM qemu-arm)
if(KAVRON_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KAVRON_QEMU_ARM};-cpu;${KAVRON_CPU}")
endif()
