// SPDX-License-Identifier: MIT
#include "recording.hpp"

#include <simboard/simboard.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
// program's /proc entry for the ring's mapping, looked up by its address,
// where this process's /proc is its own PID namespace's and the entry
// answers at the start (not under an emulator, whose program maps the ring
// elsewhere in its own address space). Each look is a system call or two,
// however many mappings the program has.
struct Watch {
    int program_fd = -1;
    bool parent = false;
    char mapping[96] = {};
};

Watch watch_of(const Ring& r, int program_fd) {
    Watch w;
    w.program_fd = program_fd;
    w.parent = getppid() == r.program;
    char self[32] = {};
    char mine[32];
    std::snprintf(mine, sizeof mine, "%ld", static_cast<long>(getpid()));
    if (readlink("/proc/self", self, sizeof self - 1) < 0 || std::strcmp(self, mine) != 0) {
        return w; // another namespace's /proc, or none
    }
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t end = r.program_address + (sizeof(Ring) + page - 1) / page * page;
    std::snprintf(w.mapping, sizeof w.mapping, "/proc/%ld/map_files/%llx-%llx",
                  static_cast<long>(r.program), static_cast<unsigned long long>(r.program_address),
                  static_cast<unsigned long long>(end));
    struct stat st {};
    if (lstat(w.mapping, &st) != 0) {
        w.mapping[0] = '\0';
    }
    return w;
}

bool program_there(const Ring& r, const Watch& w) {
    if (w.program_fd >= 0) {
        pollfd ended{w.program_fd, POLLIN, 0};
        if (poll(&ended, 1, 0) != 0) {
            return false;
        }
    } else if (w.parent ? getppid() != r.program : kill(r.program, 0) != 0 && errno == ESRCH) {
        return false;
    }
    struct stat st {};
    return w.mapping[0] == '\0' || lstat(w.mapping, &st) == 0 || errno != ENOENT;
}

// Takes the changes the program has put, in order (at most a ring's worth
// at a time); how many.
uint64_t take(Ring& r, VcdWriter& w) {
    const uint64_t from = r.taken.load(std::memory_order_relaxed);
    const uint64_t put = r.put.load(std::memory_order_acquire);
    const uint64_t to = put - from < kRingSlots ? put : from + kRingSlots;
    for (uint64_t at = from; at < to; ++at) {
        const RingSlot& s = r.slots[at % kRingSlots];
        vcd_writer_change(w, s.offset_ns, s.line, s.level);
    }
    r.taken.store(to, std::memory_order_release);
    return to - from;
}

[[noreturn]] void finish(Ring& r, VcdWriter& w, bool asked) {
    while (take(r, w) > 0) {
    }
    const bool was_writing = w.writing;
    uint64_t end_offset = asked ? r.end_offset : monotonic() - r.origin_ns;
    end_offset = end_offset > w.last ? end_offset : w.last + 1;
    const int status =
        vcd_writer_close(w, end_offset, asked ? &r.header : nullptr, false) == SIMBOARD_OK &&
                was_writing
            ? SIMBOARD_OK
            : SIMBOARD_EIO;
    r.status.store(status, std::memory_order_relaxed);
    r.phase.store(kDone, std::memory_order_release);
    _exit(0);
}

} // namespace

[[noreturn]] void record(Ring& r, VcdWriter& w, int program_fd) {
    settle_in();
    r.phase.store(kRecording, std::memory_order_relaxed);
    const Watch watch = watch_of(r, program_fd);
    uint64_t quiet_since = monotonic();
    uint64_t last_look = 0;
    for (;;) {
        const uint32_t bell = r.doorbell.load(std::memory_order_acquire);
        const bool asked = r.finish.load(std::memory_order_acquire) != 0;
        const bool took = take(r, w) > 0;
        if (took && !vcd_writer_flush(w)) {
            r.phase.store(kStopped, std::memory_order_relaxed);
        }
        const uint64_t now = monotonic();
        if (took) {
            quiet_since = now;
            continue;
        }
        if (asked) {
            finish(r, w, true); // everything the program put is taken
        }
        if (now - last_look > 20000000u) {
            last_look = now;
            if (!program_there(r, watch)) {
                finish(r, w, false);
            }
        }
        // A short nap while changes keep coming, a long one when it is
        // quiet; the program rings while the recorder dozes.
        const bool long_nap = now - quiet_since > 20000000u;
        r.dozing.store(long_nap ? 1 : 0, std::memory_order_seq_cst);
        if (r.put.load(std::memory_order_acquire) != r.taken.load(std::memory_order_relaxed)) {
            continue;
        }
        const timespec nap{0, long_nap ? 20000000L : 1000000L};
        futex(r.doorbell, FUTEX_WAIT, bell, &nap);
    }
}

} // namespace simboard
