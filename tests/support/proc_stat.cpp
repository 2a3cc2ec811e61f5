// SPDX-License-Identifier: MIT
#include "proc_stat.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace devtest {

std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    ProcStat s;
    long parent = 0, group = 0, session = 0;
    // Fields 3 to 15: state ppid pgrp session tty_nr tpgid flags minflt
    // cminflt majflt cmajflt utime stime.
    if (std::sscanf(text.c_str() + name_end + 1,
                    " %c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %ld %ld", &s.state, &parent,
                    &group, &session, &s.user_ticks, &s.system_ticks) != 6) {
        return std::nullopt;
    }
    s.parent = static_cast<pid_t>(parent);
    s.group = static_cast<pid_t>(group);
    s.session = static_cast<pid_t>(session);
    return s;
}

} // namespace devtest
