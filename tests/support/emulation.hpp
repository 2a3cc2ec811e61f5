// SPDX-License-Identifier: MIT
// Whether the tests run on the machine they were built for or under an
// emulator (qemu-user, for a cross build), decided in one place: the
// emulator the build runs target programs with.
#pragma once

namespace devtest {

// True when target programs run through an emulator.
bool under_emulation();

// The emulator's command line ("qemu-aarch64 -L /usr/aarch64-linux-gnu"),
// empty when the programs run natively.
const char* emulator();

} // namespace devtest
