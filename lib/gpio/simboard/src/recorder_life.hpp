// SPDX-License-Identifier: MIT
// The capture's recorder: a process of its own beside the program, which
// takes the changes the program puts into the shared ring (capture_ring.hpp)
// and writes them to the file (vcd_writer.hpp), so that whatever ends the
// program (a crash, SIGKILL, _exit, exec) the file holds every change put.
// Its life cycle, which recorder_process.cpp (the program's side),
// recorder_loop.cpp (the recorder's side), recorder/main.cpp (its image)
// and capture.cpp keep and point to:
//
// 1. Start. A capture's start, inside a board call, opens the file, makes
//    the ring and starts the recorder, every signal blocked: a starter, the
//    program's child with no exit signal and in the program's memory, keeps
//    only the ring, the file, its folder and standard error, takes a pidfd
//    of the program and runs the image simboard-rec as its own child, with
//    an empty environment. The image is the one installed beside the
//    library's real file, resolved once, at the first capture, to an
//    absolute path, and run only where no one but root and this user can
//    have put it there. Where none can run (none trusted, no memory file
//    for the ring, qemu-user), a copy of the program records instead, no
//    child of the program's either. Once the program's children start in
//    a PID namespace of their own, where the recorder would be its init,
//    the capture is refused with one line.
// 2. Handshake. The start is settled once the recorder is at work (it has
//    set its own dispositions, left the program's session and said so in
//    `phase`) and the starter has let go of its copies (`let_go`); or once
//    it ended before that: a start that failed (an exec refused, an image
//    that is no program or ends at once), followed by a copy of the
//    program that records on the same ring, which holds every change put
//    meanwhile. Until then the program keeps its own copies of the file's
//    descriptors; simboard_capture() returns once it is settled, so then
//    the recorder alone holds the file.
// 3. Watch. The recorder watches the program by its pidfd (else as its
//    parent, or by its process id) and the program's hold on the ring,
//    which an exec ends, by the first of two looks that answers at its
//    start, while the program waits for it to be at work: the program's
//    /proc entry for the ring's mapping, where its /proc is its own
//    namespace's; else the ring's time 0 read from the program's memory at
//    the ring's address, where it may trace the program (process_vm_readv).
//    Neither under qemu-user. The program watches the recorder by the starter,
//    its child, and by the image's process id, which the starter notes:
//    a starter killed alone (`pkill -P`) leaves a recorder at work.
// 4. The ring is input. The recorder takes what the program put and
//    checks every field it reads; the first one that is bad ends the file
//    there with a note that says why, and one line. It has given up its
//    groups and capabilities before it reads any.
// 5. Wake. The recorder naps briefly while changes come, longer (20 ms)
//    when it is quiet, and says so in `dozing`; the program rings the
//    doorbell after a put when it dozes. A full fence on each side between
//    its store and its load (`put` then `dozing`, `dozing` then `put`), so
//    one of them always sees the other: no change waits out a nap.
// 6. Bounds. Each of the program's waits for the recorder (its start, room
//    in the ring, its end) is one RecorderWait, outside the board: it ends
//    once the recorder is gone, or has taken nothing for kNoAnswerNs; then
//    one line, and the program goes on without the capture.
// 7. End. When the program asks (simboard_capture_finish, at its exit) or
//    has gone, the recorder takes every change put, writes the end time and
//    the header the program gave, if it is one, says kDone and exits; the
//    starter then ends, and the capture reaps it, so no zombie is left.
//    One that does not answer runs on with its own mapping of the ring.
#pragma once

#include "capture_ring.hpp"
#include "vcd_writer.hpp"

#include <cstdint>

namespace simboard {

// The name the recorder goes by (in ps, pkill, killall).
constexpr const char kRecorderName[] = "simboard-rec";

// Rule 6: how long a recorder may take nothing while the program waits.
constexpr uint64_t kNoAnswerNs = 10000000000u;

// ---- The program's side (recorder_process.cpp) ----

// Rule 1: whether a recorder may be started here (else one message).
bool recorder_may_start(const char* shown);

// Rule 1: starts the recorder on `ring` (mapped from the memory file
// `ring_fd`, or anonymous when that is -1: then a copy records) and
// `writer` (open, its header written). False after one message; the
// program's own descriptors are left to the caller.
bool recorder_start(Ring& ring, int ring_fd, const VcdWriter& writer);

// Rule 2: whether the recorder is at work and its starter has let go;
// whether, once it is gone, it went before it was at work (a start that
// failed); and after one that failed, a copy of the program started on the
// same ring (false after one message).
bool recorder_settled(const Ring& ring);
bool recorder_start_failed(const Ring& ring);
bool recorder_start_again(Ring& ring, const VcdWriter& writer);

// Rule 3: whether the recorder has ended.
bool recorder_gone(const Ring& ring);

// Rule 6: one of the program's waits for the recorder.
class RecorderWait {
  public:
    enum Answer {
        kWaiting, // at work: wait on (a moment's pause, outside the board)
        kGone,    // it has ended
        kSilent,  // it took nothing for kNoAnswerNs
    };
    Answer look(const Ring& ring);
    static void pause();

  private:
    uint64_t taken_ = 0;
    uint64_t since_ = 0; // 0 until the first look
};

// Rule 7: reaps the recorder's starter, once it has ended (waiting for it
// when `ending`); whether it is reaped.
bool recorder_reap(const Ring& ring, bool ending);

// ---- The recorder's side (recorder_loop.cpp) ----

// Makes the calling process the recorder and runs it to the end. It starts
// with every signal blocked and sets its own dispositions before it takes
// any: the defaults, with the terminal's signals and SIGTERM ignored (it
// ends by itself a moment after the program, so a Ctrl-C, pkill, killall
// or a service manager's stop that reaches it too loses nothing), and no
// SIGXFSZ (a size limit fails the write instead). It leaves the program's
// session. `w` is open and its header written. It watches the program by
// `program_fd`, a pidfd, or else as its parent.
[[noreturn]] void record(Ring& r, VcdWriter& w, int program_fd);

} // namespace simboard
