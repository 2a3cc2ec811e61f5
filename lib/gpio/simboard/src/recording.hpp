// SPDX-License-Identifier: MIT
// The capture's recorder at work: what runs in the recorder process, its
// own image (simboard-rec, recorder/main.cpp) or, where that cannot be
// started, a clone of the program (recorder.cpp). It takes the changes the
// program puts into the shared ring and writes them to the file (a
// VcdWriter), so that the program's own memory holds nothing the file
// lacks; whatever ends the program (a crash, SIGKILL, _exit, exec), it
// still writes every change that was put, then ends the file and goes.
#pragma once

#include "capture_ring.hpp"
#include "vcd_writer.hpp"

namespace simboard {

// The name the recorder goes by (in ps, pkill, killall).
constexpr const char kRecorderName[] = "simboard-rec";

// Makes the calling process a recorder and runs it to the end. It starts
// with every signal blocked, and sets its own dispositions before it takes
// any: the defaults, with the terminal's signals and SIGTERM ignored (it
// ends by itself a moment after the program, so a Ctrl-C, pkill, killall
// or a service manager's stop that reaches it too loses nothing), and no
// SIGXFSZ (a size limit fails the write instead). It leaves the program's
// session. `w` is open and its header written. It watches the program by
// `program_fd`, a pidfd, or else as its parent.
[[noreturn]] void record(Ring& r, VcdWriter& w, int program_fd);

} // namespace simboard
