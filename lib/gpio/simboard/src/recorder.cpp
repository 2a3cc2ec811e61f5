// SPDX-License-Identifier: MIT
#include "recorder.hpp"

#include <simboard/simboard.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simboard {

namespace {

uint64_t monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// A process that shares nothing with its parent but a copy of its memory,
// running none of the parent's fork handlers (nothing of the program's runs
// in the recorder). With `quiet`, its end sends no signal to the parent.
pid_t clone_process(bool quiet) {
    if (quiet) {
        const long pid = syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
        if (pid >= 0 || errno != EINVAL) {
            return static_cast<pid_t>(pid);
        }
        // qemu-user takes no other end signal than SIGCHLD.
    }
    return static_cast<pid_t>(syscall(SYS_clone, static_cast<long>(SIGCHLD), 0L, 0L, 0L, 0L));
}

void futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

// ---- In the recorder -----------------------------------------------------

// Its own signal dispositions and descriptors: no handler of the program's,
// no terminal signal, no SIGXFSZ (a size limit fails the write instead), and
// nothing open but the file, its folder and standard error.
void isolate(const VcdWriter& w) {
    setsid();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &plain, nullptr);
    }
    plain.sa_handler = SIG_IGN;
    for (const int signal :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaction(signal, &plain, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    const int low = w.fd < w.target.dir ? w.fd : w.target.dir;
    const int high = w.fd < w.target.dir ? w.target.dir : w.fd;
    const unsigned first = STDERR_FILENO + 1;
    const struct {
        unsigned from, to;
    } ranges[] = {{first, static_cast<unsigned>(low) - 1},
                  {static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1},
                  {static_cast<unsigned>(high) + 1, ~0u}};
    for (const auto& range : ranges) {
        if (range.from > range.to) {
            continue;
        }
        if (syscall(SYS_close_range, range.from, range.to, 0) != 0) {
            const unsigned last = range.to < 65536 ? range.to : 65536;
            for (unsigned fd = range.from; fd <= last; ++fd) {
                close(static_cast<int>(fd));
            }
        }
    }
}

// How /proc/PID/maps names the ring's mapping: its device and inode, as
// "dd:dd inode ", from the recorder's own maps.
struct MappingName {
    char text[64] = {};
};

// Whether `text` occurs in the file at `path`; -1 when it cannot be read.
int file_holds(const char* path, const char* text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const size_t keep = std::strlen(text);
    char buf[8192];
    size_t have = 0;
    int found = 0;
    for (;;) {
        const ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        have += static_cast<size_t>(n);
        buf[have] = '\0';
        if (std::strstr(buf, text) != nullptr) {
            found = 1;
            break;
        }
        // Keep the tail, where a name may have been cut in two.
        const size_t tail = have < keep ? have : keep;
        std::memmove(buf, buf + have - tail, tail);
        have = tail;
    }
    close(fd);
    return found;
}

// From a line "start-end perms offset dev inode path": " dev inode ".
bool name_from_line(const char* line, MappingName& name) {
    const char* field = line;
    for (int skip = 0; skip < 3; ++skip) { // to the device
        field = std::strchr(field, ' ');
        if (field == nullptr) {
            return false;
        }
        field += 1;
    }
    const char* inode = std::strchr(field, ' ');
    if (inode == nullptr) {
        return false;
    }
    char* end = nullptr;
    const unsigned long long number = std::strtoull(inode + 1, &end, 10);
    if (number == 0 || end == inode + 1) {
        return false;
    }
    std::snprintf(name.text, sizeof name.text, " %.*s %llu ", static_cast<int>(inode - field),
                  field, number);
    return true;
}

bool name_of_mapping(const void* address, MappingName& name) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char start[24];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    char buf[8192];
    size_t have = 0;
    bool found = false;
    for (;;) {
        const ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n <= 0) {
            break;
        }
        have += static_cast<size_t>(n);
        buf[have] = '\0';
        // Whole lines only: "start-end perms offset dev inode path".
        char* line = buf;
        for (char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
            *end = '\0';
            if (std::strncmp(line, start, std::strlen(start)) == 0) {
                found = name_from_line(line, name);
            }
        }
        have = static_cast<size_t>(buf + have - line);
        std::memmove(buf, line, have);
        if (found) {
            break;
        }
    }
    close(fd);
    return found;
}

// Whether the program's image still maps the ring: not after it ended, was
// killed, or replaced itself with exec.
bool program_there(const Ring& r, const MappingName& name) {
    if (name.text[0] != '\0') {
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%ld/maps", static_cast<long>(r.program));
        const int held = file_holds(path, name.text);
        if (held >= 0) {
            return held == 1;
        }
    }
    return kill(r.program, 0) == 0 || errno == EPERM;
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

[[noreturn]] void record(Ring& r, VcdWriter& w) {
    isolate(w);
    MappingName name;
    name_of_mapping(&r, name);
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
            // Everything the program put is taken: the finish waits for no
            // more.
            finish(r, w, true);
        }
        if (now - last_look > 20000000u) {
            last_look = now;
            if (!program_there(r, name)) {
                while (take(r, w) > 0) {
                }
                vcd_writer_flush(w);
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

} // namespace

bool recorder_start(Ring& ring, const VcdWriter& writer) {
    ring.program = getpid();
    const pid_t middle = clone_process(true);
    if (middle == 0) {
        // The middle process makes the recorder and ends: the recorder then
        // belongs to no process of the program's.
        const pid_t recorder = clone_process(false);
        if (recorder == 0) {
            ring.phase.store(kRecording, std::memory_order_relaxed);
            record(ring, const_cast<VcdWriter&>(writer));
        }
        ring.recorder.store(recorder, std::memory_order_release);
        _exit(recorder > 0 ? 0 : 1);
    }
    if (middle < 0) {
        complain(writer.target.shown, "starting its recorder", errno);
        return false;
    }
    int status = 0;
    while (waitpid(middle, &status, __WALL) < 0 && errno == EINTR) {
    }
    if (ring.recorder.load(std::memory_order_acquire) <= 0) {
        complain(writer.target.shown, "starting its recorder", EAGAIN);
        return false;
    }
    return true;
}

void recorder_poke(Ring& ring) {
    ring.doorbell.fetch_add(1, std::memory_order_release);
    futex(ring.doorbell, FUTEX_WAKE, 1, nullptr);
}

} // namespace simboard
