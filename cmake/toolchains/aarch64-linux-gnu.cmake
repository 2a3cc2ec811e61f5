# SPDX-License-Identifier: MIT
# 64-bit Raspberry Pi OS (Pi 3, 4, 5), tests under qemu-aarch64.
set(DEVCONFIG_TRIPLET aarch64-linux-gnu)
set(DEVCONFIG_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
