// SPDX-License-Identifier: MIT
// The wait tap: this test program's own DEV_Delay_us, which the library's
// calls bind to instead of its own (ELF symbol interposition). It puts a
// mark with the unit count into the board's record, so the waits show in
// order among the line calls, and then runs the library's real busy-wait.
#pragma once

#include <cstdint>
#include <functional>

namespace devtest {

constexpr int64_t kWaitMarkBase = int64_t{0x5741495400000000}; // "WAIT"

inline bool is_wait_mark(int64_t tag) { return (tag & ~int64_t{0xFFFF}) == kWaitMarkBase; }
inline unsigned wait_units(int64_t tag) { return static_cast<unsigned>(tag & 0xFFFF); }

// Run a function at each wait, before the wait itself, with the number of
// waits seen since it was set (0 for the first); an empty one stops it. A
// test uses it to change the settings record in the middle of a transfer.
void on_wait(std::function<void(unsigned long)> hook);

} // namespace devtest
