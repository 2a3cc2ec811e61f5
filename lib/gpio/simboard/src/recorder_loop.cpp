// SPDX-License-Identifier: MIT
// The capture's recorder at work, its side of the life cycle in
// recorder_life.hpp (rules 3, 4, 5 and 7): what runs in the recorder process,
// its own image (recorder/main.cpp) or a copy of the program.
#include "recorder_life.hpp"

#include <simboard/simboard.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace simboard {

namespace {

uint64_t monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void settle_in() {
    setsid();
    prctl(PR_SET_NAME, kRecorderName);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &plain, nullptr);
    }
    plain.sa_handler = SIG_IGN;
    for (const int signal :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaction(signal, &plain, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The program is there until it ends (its pidfd turns readable; without
// one, while it is the recorder's parent, or its process id answers), and
// while its image maps the ring: not after exec. The second is told by the
// first look below that answers at the start, while the program waits for
// the recorder at work, and not at all where neither does (not under an
// emulator, whose program maps the ring elsewhere in its own address
// space). Each look is one system call or two, however many mappings the
// program has.
//  - The program's /proc entry for the ring's mapping, looked up by its
//    address, where this process's /proc is its own PID namespace's.
//  - Else (an empty file system over /proc, a PID namespace without a
//    /proc of its own) the ring's time 0 read from the program's memory at
//    that address, as a debugger reads it: after exec the address holds
//    nothing, or another image's. It needs leave to trace the program
//    (the same user, or CAP_SYS_PTRACE, where Yama or seccomp allow).
struct Watch {
    pid_t program = 0; // read once at the start
    int program_fd = -1;
    bool parent = false;
    char mapping[96] = {};
    bool memory = false;       // the second look, where the first is not had
    void* origin_at = nullptr; // the ring's time 0 where the program maps it
    uint64_t origin = 0;       // its value, read once at the start
};

// Whether the program's image holds the ring's time 0 at its address:
// 1 yes, 0 no (unmapped, or something else there), -1 it cannot tell (a
// permission the program changed meanwhile, a setuid exec among them).
int holds_origin(const Watch& w) {
    uint64_t seen = 0;
    iovec mine{&seen, sizeof seen};
    iovec its{w.origin_at, sizeof seen};
    const ssize_t n = process_vm_readv(w.program, &mine, 1, &its, 1, 0);
    if (n == static_cast<ssize_t>(sizeof seen)) {
        return seen == w.origin ? 1 : 0;
    }
    return n >= 0 || errno == EFAULT || errno == ESRCH ? 0 : -1;
}

Watch watch_of(const Ring& r, int program_fd, uint64_t origin) {
    Watch w;
    w.program = r.program;
    w.program_fd = program_fd;
    w.parent = getppid() == w.program;
    char self[32] = {};
    char mine[32];
    std::snprintf(mine, sizeof mine, "%ld", static_cast<long>(getpid()));
    if (readlink("/proc/self", self, sizeof self - 1) >= 0 && std::strcmp(self, mine) == 0) {
        const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t end = r.program_address + (sizeof(Ring) + page - 1) / page * page;
        std::snprintf(w.mapping, sizeof w.mapping, "/proc/%ld/map_files/%llx-%llx",
                      static_cast<long>(w.program),
                      static_cast<unsigned long long>(r.program_address),
                      static_cast<unsigned long long>(end));
        struct stat st {};
        if (lstat(w.mapping, &st) == 0) {
            return w;
        }
        w.mapping[0] = '\0';
    }
    const auto at = reinterpret_cast<const char*>(&r.origin_ns) - reinterpret_cast<const char*>(&r);
    // An address in the program's memory, never used as one in this process.
    const auto there = static_cast<uintptr_t>(r.program_address + static_cast<uint64_t>(at));
    std::memcpy(&w.origin_at, &there, sizeof w.origin_at);
    w.origin = origin;
    w.memory = holds_origin(w) == 1;
    return w;
}

bool program_there(const Watch& w) {
    if (w.program_fd >= 0) {
        pollfd ended{w.program_fd, POLLIN, 0};
        if (poll(&ended, 1, 0) != 0) {
            return false;
        }
    } else if (w.parent ? getppid() != w.program : kill(w.program, 0) != 0 && errno == ESRCH) {
        return false;
    }
    if (w.memory) {
        return holds_origin(w) != 0;
    }
    struct stat st {};
    return w.mapping[0] == '\0' || lstat(w.mapping, &st) == 0 || errno != ENOENT;
}

// What the ring says, checked: the program writes it, and may be hostile
// or have a wild pointer, or have dropped its privileges while this
// process kept them. Nothing read from it is trusted; the first field found
// bad ends the file there (recording_stopped).
struct Checked {
    uint64_t origin;   // the capture's time 0, read once at the start
    uint64_t last = 0; // the time of the last change taken
    const char* bad = nullptr;
    char why[160] = {};
};

// Why the slot cannot be a change after `last` at most `latest` ns into the
// capture, or nullptr.
const char* bad_slot(const RingSlot& s, uint64_t last, uint64_t latest, Checked& c) {
    if (s.line < 0 || s.line >= SIMBOARD_LINES) {
        std::snprintf(c.why, sizeof c.why, "its ring held a change of line %ld, which no board has",
                      static_cast<long>(s.line));
    } else if (s.level != 0 && s.level != 1) {
        std::snprintf(c.why, sizeof c.why, "its ring held a change to level %ld",
                      static_cast<long>(s.level));
    } else if (s.offset_ns < last || s.offset_ns > latest) {
        std::snprintf(c.why, sizeof c.why, "its ring held a change at %llu ns, out of time order",
                      static_cast<unsigned long long>(s.offset_ns));
    } else {
        return nullptr;
    }
    return c.why;
}

// Takes the changes the program has put, in order (at most a ring's worth
// at a time); how many. Stops at a field that is bad.
uint64_t take(Ring& r, VcdWriter& w, Checked& c) {
    if (c.bad != nullptr) {
        return 0;
    }
    const uint64_t from = r.taken.load(std::memory_order_relaxed);
    const uint64_t put = r.put.load(std::memory_order_acquire);
    if (put < from || put - from > kRingSlots) {
        std::snprintf(c.why, sizeof c.why,
                      "its ring said %llu changes were put, %llu taken and room for %llu",
                      static_cast<unsigned long long>(put), static_cast<unsigned long long>(from),
                      static_cast<unsigned long long>(kRingSlots));
        c.bad = c.why;
        return 0;
    }
    // A second of leeway: the board's stamps may run a little ahead of the
    // clock, never behind the last.
    const uint64_t latest = monotonic() - c.origin + 1000000000u;
    uint64_t at = from;
    for (; at < put; ++at) {
        const RingSlot s = r.slots[at % kRingSlots]; // a copy: the program may change it
        if ((c.bad = bad_slot(s, c.last, latest, c)) != nullptr) {
            break;
        }
        vcd_writer_change(w, s.offset_ns, s.line, s.level);
        c.last = s.offset_ns;
    }
    r.taken.store(at, std::memory_order_release);
    return at - from;
}

// Whether the header the program gives at its end is one: text of a
// line's kind only, ending a line.
bool plain_header(const char (&header)[kVcdHeaderBytes]) {
    const bool text = std::all_of(std::begin(header), std::end(header),
                                  [](char ch) { return ch == '\n' || (ch >= ' ' && ch <= '~'); });
    return text && header[kVcdHeaderBytes - 1] == '\n' && std::memchr(header, '$', 1) != nullptr;
}

[[noreturn]] void finish(Ring& r, VcdWriter& w, bool asked, Checked& c) {
    while (take(r, w, c) > 0) {
    }
    const bool was_writing = w.writing;
    int status = SIMBOARD_EIO;
    if (c.bad != nullptr) {
        vcd_writer_close_stopped(w, c.bad);
        r.phase.store(kStopped, std::memory_order_release); // the program puts no more
    } else {
        static char header[kVcdHeaderBytes]; // a copy: the program may change it
        std::memcpy(header, r.header, sizeof header);
        const bool given = asked && plain_header(header);
        if (asked && !given) {
            say("simboard: the capture at %s ended without the header its program gave: it was "
                "not one\n",
                w.target.shown);
        }
        const uint64_t now = monotonic() - c.origin;
        uint64_t end_offset = asked ? r.end_offset : now;
        end_offset = end_offset > w.last && end_offset <= now ? end_offset : w.last + 1;
        status = vcd_writer_close(w, end_offset, given ? &header : nullptr, false) == SIMBOARD_OK &&
                         was_writing
                     ? SIMBOARD_OK
                     : SIMBOARD_EIO;
    }
    r.status.store(status, std::memory_order_relaxed);
    r.phase.store(kDone, std::memory_order_release);
    _exit(0);
}

} // namespace

[[noreturn]] void record(Ring& r, VcdWriter& w, int program_fd) {
    settle_in();
    Checked checked;
    checked.origin = r.origin_ns;
    // Rule 3: its first looks while the program still waits for it.
    const Watch watch = watch_of(r, program_fd, checked.origin);
    r.phase.store(kRecording, std::memory_order_relaxed);
    uint64_t quiet_since = monotonic();
    uint64_t last_look = 0;
    for (;;) {
        const uint32_t bell = r.doorbell.load(std::memory_order_acquire);
        const bool asked = r.finish.load(std::memory_order_acquire) != 0;
        const bool took = take(r, w, checked) > 0;
        if (took && !vcd_writer_flush(w)) {
            r.phase.store(kStopped, std::memory_order_relaxed);
        }
        const uint64_t now = monotonic();
        if (took) {
            quiet_since = now;
            continue;
        }
        if (asked || checked.bad != nullptr) {
            finish(r, w, asked, checked); // everything the program put is taken
        }
        if (now - last_look > 20000000u) {
            last_look = now;
            if (!program_there(watch)) {
                finish(r, w, false, checked);
            }
        }
        // A short nap while changes keep coming, a long one when it is
        // quiet; the program rings while the recorder dozes.
        const bool long_nap = now - quiet_since > 20000000u;
        r.dozing.store(long_nap ? 1 : 0, std::memory_order_relaxed);
        // Rule 5: `dozing` is seen before `put` is read.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (r.put.load(std::memory_order_acquire) != r.taken.load(std::memory_order_relaxed)) {
            continue;
        }
        const timespec nap{0, long_nap ? 20000000L : 1000000L};
        futex(r.doorbell, FUTEX_WAIT, bell, &nap);
    }
}

} // namespace simboard
