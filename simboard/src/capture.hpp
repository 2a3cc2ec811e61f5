// SPDX-License-Identifier: MIT
// The streamed capture: every level change, as it happens, into an unnamed
// file beside the destination, so memory stays bounded however long the
// program runs; at the end the Value Change Dump is made from it and linked
// into place whole. Only the process that armed it writes it: a forked
// child drops its copy.
#pragma once

namespace simboard {

// Starts capturing to `path` (resolved now). False, with a message on
// standard error, when the path may not be written.
bool capture_arm(const char* path);

// Writes the capture and puts it in place; a capture that cannot be
// written says why on standard error. Does nothing when none is armed or
// this process did not arm it. Returns 0 or a negative status.
int capture_finish();

} // namespace simboard
