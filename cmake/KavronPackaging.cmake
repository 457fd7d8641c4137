# The package build (the package preset): the Debian packages kavron-sdk and
# kavron-sim, and a relocatable .tar.gz of each, made by CPack from one
# install tree with two components:
#
#   sdk  the module tree's install (a nested arm-none-eabi build of this
#        source tree: the library, start-up, linker script, toolchain files,
#        CMake package kavron_api, kavron-new and its template, manual
#        pages), crc built here, and the kit's headers
#   sim  the simulator built here for 32-bit and 64-bit programs, its header
#        and its CMake package kavron_sim, and kavron-run (the module tree
#        builds it: the simulator for ARM Linux, run under qemu-arm)
#
#   cmake --workflow --preset package
#
# configures and builds both trees, runs the package tests (tests/package)
# and leaves kavron-sdk_<version>_<arch>.deb, kavron-sim_<version>_<arch>.deb
# and kavron-{sdk,sim}-<version>-linux-<processor>.tar.gz in build/package.

if(NOT KAVRON_SIM_32)
  message(FATAL_ERROR "KAVRON_PACKAGE needs KAVRON_SIM_32: kavron-sim holds the simulator for 32-bit programs")
endif()

set(KAVRON_MAINTAINER "kavron developers <kavron@example.com>")

# crc goes to /usr/bin: built hardened as Debian builds its programs.
target_compile_options(crc PRIVATE -fstack-protector-strong -D_FORTIFY_SOURCE=2)
target_link_options(crc PRIVATE LINKER:-z,relro LINKER:-z,now)

# The module tree, packaging with the crc built here.
include(ExternalProject)
set(kavron_package_module_dir ${CMAKE_BINARY_DIR}/module)
ExternalProject_Add(kavron_package_module
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${kavron_package_module_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
             -DCMAKE_BUILD_TYPE=MinSizeRel
             -DKAVRON_BUILD_TESTS=OFF
             -DKAVRON_CRC_EXECUTABLE=$<TARGET_FILE:crc>
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  INSTALL_COMMAND ""
  DEPENDS crc
  BUILD_ALWAYS ON)
foreach(component sdk sim)
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${kavron_package_module_dir}\"
                                        --prefix \"\${CMAKE_INSTALL_PREFIX}\" --component ${component}
                                COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endforeach()

# Each package's copyright and changelog, as Debian keeps them.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(KAVRON_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${KAVRON_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(kavron_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
foreach(component sdk sim)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kavron-${component} COMPONENT ${component})
endforeach()

# lintian: what it would say of the SDK's ARM objects, answered.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-sdk
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kavron-sdk COMPONENT sdk)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-sim
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kavron-sim COMPONENT sim)

# What the simulator's libraries need to link a program: the host's C++
# compiler and its 32-bit libraries, of the GCC that built them.
string(REGEX MATCH "^[0-9]+" kavron_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")

set(CPACK_PACKAGE_NAME kavron)
set(CPACK_PACKAGE_VENDOR "kavron developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KAVRON_MAINTAINER}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_COMPONENTS_ALL sdk sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENT_SIM_DEPENDS sdk)
# The archives hold the prefix's contents (bin/, include/, lib/, share/):
# both unpack into one directory of the user's choice.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_COMPONENT_SDK_DESCRIPTION "kit for applications of an LTE module's ARM application core
The binding library kavron_api for the 32-bit ARM application core of the
module (arm-none-eabi, newlib), its start-up routine, the linker script of
application images and newlib's system calls for them; toolchain files for
GCC and clang; the CMake package kavron_api with kavron_add_application(),
which lays out, checks and packages an image; the packaging command crc;
and kavron-new, which starts an application project.")
set(CPACK_COMPONENT_SIM_DESCRIPTION "simulated platform that runs module applications on the PC
kavron_sim runs an application of the kavron kit, its own sources
unchanged, as a program on the PC: tasks are host threads under a scheduler
with simulated time, with the module's services (kernel, heap, files,
serial ports, pins, network) working. Libraries for 32-bit programs (the
module's layout) and 64-bit ones, with and without a main(), for running,
debugging and testing applications (GoogleTest, kavron_sim_run), the
CMake package kavron_sim, and kavron-run, which starts a packaged
application image itself on the simulated platform under qemu-arm.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAVRON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kavron-sim Depends on kavron-sdk of the same version (the kit's headers).
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_SDK_PACKAGE_NAME kavron-sdk)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME kavron-sim)
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS
  "gcc-arm-none-eabi, libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib, cmake (>= 3.25), ninja-build, python3")
set(CPACK_DEBIAN_SDK_PACKAGE_RECOMMENDS "clang")
# kavron-run runs on the ARM Linux C and C++ libraries (the armel cross
# packages), under qemu-arm; dpkg-shlibdeps cannot read an ARM program in an
# amd64 package, and the simulator's libraries are static: no shlibdeps.
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS
  "g++, lib32gcc-${kavron_gcc_major}-dev, lib32stdc++-${kavron_gcc_major}-dev, libc6-dev-i386, linux-libc-dev, cmake (>= 3.25), libc6-armel-cross, libstdc++6-armel-cross")
set(CPACK_DEBIAN_SIM_PACKAGE_SHLIBDEPS OFF)
if(KAVRON_SIM_INTERNET)
  # The 64-bit simulator's internet services link the host's TLS, MQTT and
  # web libraries by name.
  string(APPEND CPACK_DEBIAN_SIM_PACKAGE_DEPENDS ", libssl-dev, libmosquitto-dev, libcurl4-openssl-dev")
endif()
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS "qemu-user, libgtest-dev, gcovr")

set(CPACK_ARCHIVE_SDK_FILE_NAME kavron-sdk-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_ARCHIVE_SIM_FILE_NAME kavron-sim-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

include(CPack)
