// SPDX-License-Identifier: MIT
// The capture: every level change from the moment it is armed, as it
// happens, into a shared ring that the capture's recorder process writes to
// the file as it grows (recorder_life.hpp, vcd_writer.hpp), so the file holds
// everything up to the end, however the program ends. Only the process that
// armed it puts changes there: a forked child drops its copy.
#pragma once

namespace simboard {

// Starts capturing to `path` (resolved now). False, with a message on
// standard error, when the path may not be written.
bool capture_arm(const char* path);

// Ends the capture well: the recorder writes what is left, the end time
// and the header that declares the lines that took part, and the call
// returns once the file is whole. Does nothing when none is armed or this
// process did not arm it. Returns 0, or SIMBOARD_EIO when the capture was
// stopped on the way (and said why).
int capture_finish();

// The capture file's device and inode, when one is armed: what marks a
// capture as this process's in the environment.
bool capture_identity(unsigned long long* device, unsigned long long* inode);

} // namespace simboard
