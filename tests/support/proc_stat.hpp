// SPDX-License-Identifier: MIT
// A process as its /proc/PID/stat line shows it, for the tests that look
// at other processes (their state, parent, group, session, CPU time).
#pragma once

#include <optional>
#include <sys/types.h>

namespace devtest {

struct ProcStat {
    char state = 0; // 'R' running, 'S' asleep, 'T' stopped, 'Z' ended and not reaped ...
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    long user_ticks = 0; // CPU time, in clock ticks (sysconf(_SC_CLK_TCK) a second)
    long system_ticks = 0;
};

// The line "pid (name) state ppid pgrp session ...", read past the name's
// last ')' (a name may hold spaces and parentheses); none once the process
// is gone.
std::optional<ProcStat> proc_stat(pid_t pid);

} // namespace devtest
