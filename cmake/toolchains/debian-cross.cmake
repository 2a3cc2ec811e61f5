# SPDX-License-Identifier: MIT
# What both cross builds for the Raspberry Pi share: Debian's cross
# compilers for DEVCONFIG_TRIPLET, its libraries under /usr/<triplet>, and
# qemu-user to run test programs, which needs -L to find the target's
# dynamic loader and libraries. The per-target files set the triplet, the
# processor and the emulator, then include this.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${DEVCONFIG_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DEVCONFIG_TRIPLET}-g++)

# Appended, so a build can add roots of its own (a scratch GPIO layer).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${DEVCONFIG_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user looks for each file under the -L root first and falls back to
# the host's own path. /usr/<triplet> has no multiarch folder, so once the
# target's own libc is installed beside the host's (dpkg's multiarch, which
# cross-building Debian packages needs), the loader from /usr/<triplet>
# would load the libc from /lib/<triplet>: another build of it, and a
# forked child then hangs or crashes. The root made here has the multiarch
# folders point at /usr/<triplet>/lib, so the loader and every library
# come from the cross toolchain's one build.
set(_devconfig_qemu_root "${CMAKE_BINARY_DIR}/qemu-root")
if(NOT EXISTS "${_devconfig_qemu_root}/lib/${DEVCONFIG_TRIPLET}")
    file(MAKE_DIRECTORY "${_devconfig_qemu_root}/lib" "${_devconfig_qemu_root}/usr/lib")
    foreach(dir lib usr/lib)
        file(CREATE_LINK /usr/${DEVCONFIG_TRIPLET}/lib
            "${_devconfig_qemu_root}/${dir}/${DEVCONFIG_TRIPLET}" SYMBOLIC)
    endforeach()
    file(GLOB _devconfig_loaders /usr/${DEVCONFIG_TRIPLET}/lib/ld-linux*)
    foreach(loader IN LISTS _devconfig_loaders)
        get_filename_component(name "${loader}" NAME)
        file(CREATE_LINK "${loader}" "${_devconfig_qemu_root}/lib/${name}" SYMBOLIC)
    endforeach()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${DEVCONFIG_QEMU};-L;${_devconfig_qemu_root})
