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

// Whether the test program is built with AddressSanitizer, whose shadow
// memory no address space or memory limit a test sets leaves room for.
#if defined(__SANITIZE_ADDRESS__)
#define DEVTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEVTEST_ASAN 1
#endif
#endif
constexpr bool under_address_sanitizer() {
#ifdef DEVTEST_ASAN
    return true;
#else
    return false;
#endif
}

} // namespace devtest
