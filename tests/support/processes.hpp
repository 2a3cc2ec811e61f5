// SPDX-License-Identifier: MIT
// Other processes as /proc shows them, for tests that watch or hold up a
// capture's recorder: who holds a file open, what state a process is in,
// and a stop that is always let go.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace devtest {

// The processes other than this one that hold the file at `path` open. A
// capture's recorder is the only one: the program keeps no descriptor of it.
std::vector<pid_t> holders_of(const std::string& path);

// The capture's recorder: the one process that holds the file at `path`
// open, once the one that started it has let go of its copies of the
// program's descriptors (a moment after the capture began; at most 10 s
// here); -1 when there is none, or more than one.
pid_t recorder_of(const std::string& path);

// A process's state as /proc shows it ('R' running, 'S' asleep, 'T'
// stopped, 'Z' ended and not reaped ...), 0 once it is gone.
char state_of(pid_t pid);

// Whether the process comes to `state` within half a minute.
bool comes_to(pid_t pid, char state);

// Holds a process stopped until let go, at the latest when it goes.
class HeldUp {
  public:
    explicit HeldUp(pid_t pid);
    ~HeldUp() { let_go(); }
    HeldUp(const HeldUp&) = delete;
    HeldUp& operator=(const HeldUp&) = delete;
    void let_go();

  private:
    pid_t pid_;
    bool guarded_;
};

} // namespace devtest
