// SPDX-License-Identifier: MIT
// The capture: every level change from the moment it is armed, as it
// happens, into a Value Change Dump that is the file itself as it grows
// (vcd_file.hpp), so it holds everything up to the end, however the
// program ends. Only the process that armed it writes it: a forked child
// drops its copy.
#pragma once

namespace simboard {

// Starts capturing to `path` (resolved now). False, with a message on
// standard error, when the path may not be written.
bool capture_arm(const char* path);

// Ends the capture well (see vcd_close); a capture that cannot be written
// says why on standard error. Does nothing when none is armed or this
// process did not arm it. Returns 0 or a negative status.
int capture_finish();

// The capture file's device and inode, when one is armed: what marks a
// capture as this process's in the environment.
bool capture_identity(unsigned long long* device, unsigned long long* inode);

} // namespace simboard
