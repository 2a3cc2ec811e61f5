# SPDX-License-Identifier: MIT
# 32-bit Raspberry Pi OS on ARMv7 (Pi 2 and later; Debian's armhf does not
# run on the ARMv6 Pi 1 and Zero), tests under qemu-arm.
set(DEVCONFIG_TRIPLET arm-linux-gnueabihf)
set(DEVCONFIG_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
