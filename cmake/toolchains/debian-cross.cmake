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

set(CMAKE_CROSSCOMPILING_EMULATOR ${DEVCONFIG_QEMU};-L;/usr/${DEVCONFIG_TRIPLET})
