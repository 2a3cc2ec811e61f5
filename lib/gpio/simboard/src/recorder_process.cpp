// SPDX-License-Identifier: MIT
// The capture's recorder seen from the program, its side of the life cycle
// in recorder_life.hpp (rules 1, 2, 3, 6 and 7): starting it, telling
// whether it has gone, waiting for it, reaping it.
#include "recorder_life.hpp"

#include "board.hpp" // its clock

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simboard {

namespace {

// The path of a line of /proc/self/maps ("from-to perms offset device
// inode path") whose range holds `address`, or nullptr.
const char* path_in_range(const char* line, uintptr_t address) {
    char* end = nullptr;
    const unsigned long long from = std::strtoull(line, &end, 16);
    if (*end != '-') {
        return nullptr;
    }
    const unsigned long long to = std::strtoull(end + 1, &end, 16);
    if (address < from || address >= to) {
        return nullptr;
    }
    const char* p = end;
    for (int field = 0; field < 4; ++field) { // past perms, offset, device and inode
        while (*p == ' ') {
            ++p;
        }
        while (*p != ' ' && *p != '\0') {
            ++p;
        }
    }
    while (*p == ' ') {
        ++p;
    }
    return *p == '/' && std::strstr(p, " (deleted)") == nullptr ? p : nullptr;
}

// The library's own file, as the kernel has it mapped: an absolute path
// with its links resolved, whatever path loaded it and whatever folder the
// program is in now. From /proc/self/maps, the mapping that holds this
// function; where /proc cannot be read, the path that loaded it if that is
// absolute, resolved. False when neither is had.
bool library_file(char (&out)[PATH_MAX]) {
    const auto here = reinterpret_cast<uintptr_t>(&library_file);
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char line[PATH_MAX + 128];
        size_t used = 0;
        bool found = false;
        char chunk[4096];
        for (ssize_t n; !found && (n = read(maps, chunk, sizeof chunk)) > 0;) {
            for (ssize_t i = 0; i < n && !found; ++i) {
                if (chunk[i] != '\n') {
                    used += used + 1 < sizeof line ? 1 : 0;
                    line[used - 1] = chunk[i];
                    continue;
                }
                line[used] = '\0';
                used = 0;
                if (const char* path = path_in_range(line, here)) {
                    found =
                        std::snprintf(out, sizeof out, "%s", path) < static_cast<int>(sizeof out);
                }
            }
        }
        close(maps);
        if (found) {
            return true;
        }
    }
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&library_file), &info) != 0 &&
           info.dli_fname != nullptr && info.dli_fname[0] == '/' &&
           realpath(info.dli_fname, out) != nullptr;
}

// Whether a file on the way to the image may be trusted: only root or this
// user may change it (its owner, and no write bit for others but on a
// sticky folder, where each may change only its own, checked next).
bool trusted(const struct stat& st) {
    const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return owner && (!others_write || (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0));
}

// Whether `path` (absolute, no "." or ".." in it) names an executable file
// that no one but root and this user can have put or changed there: each
// folder from the root down, and the file, trusted, and none of them a
// link.
bool trusted_image(const char* path) {
    int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    bool ok = at >= 0 && fstat(at, &st) == 0 && trusted(st);
    for (const char* p = path + 1; ok && *p != '\0';) {
        const char* end = std::strchr(p, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        char name[NAME_MAX + 1];
        ok = length > 0 && length < sizeof name;
        if (!ok) {
            break;
        }
        std::memcpy(name, p, length);
        name[length] = '\0';
        const int next = openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        at = next;
        ok = at >= 0 && fstat(at, &st) == 0 && !S_ISLNK(st.st_mode) && trusted(st) &&
             (end != nullptr ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
        p = end != nullptr ? end + 1 : p + length;
    }
    if (at >= 0) {
        close(at);
    }
    return ok && access(path, X_OK) == 0;
}

// Takes the last component off an absolute path ("/a/b" to "/a", "/a" to
// "/").
void drop_last(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        *(slash == path ? slash + 1 : slash) = '\0';
    }
}

// The recorder's image, installed beside the board's library: the path
// from the library's folder (SIMBOARD_RECORDER_FROM_LIBRARY, set by the
// build for the tree and the install alike), joined to the library's real
// folder, its ".." taken off by hand (that folder holds no link). Resolved
// once, at the first capture; empty when it is not there or may not be
// trusted (then a clone of the program records).
const char* recorder_image() {
    static char path[PATH_MAX];
    static bool looked;
    if (looked) {
        return path;
    }
    looked = true;
    char library[PATH_MAX];
    if (!library_file(library)) {
        return path;
    }
    drop_last(library); // its folder
    size_t used = std::strlen(library);
    for (const char* p = SIMBOARD_RECORDER_FROM_LIBRARY; *p != '\0';) {
        const char* end = std::strchr(p, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            drop_last(library);
            used = std::strlen(library);
        } else if (length > 0 && !(length == 1 && p[0] == '.')) {
            if (used + 1 + length >= sizeof library) {
                return path;
            }
            if (used > 1) {
                library[used++] = '/';
            }
            std::memcpy(library + used, p, length);
            used += length;
            library[used] = '\0';
        }
        p = end != nullptr ? end + 1 : p + length;
    }
    if (trusted_image(library)) {
        std::memcpy(path, library, used + 1);
    }
    return path;
}

template <size_t N> char* top_of(char (&stack)[N]) { return stack + N; }

// Closes the descriptors from `from` to `to`.
void close_from_to(unsigned from, unsigned to) {
    if (from <= to && syscall(SYS_close_range, from, to, 0u) != 0) {
        for (unsigned fd = from; fd <= to && fd < 65536; ++fd) {
            close(static_cast<int>(fd));
        }
    }
}

// Closes every descriptor but those in `keep`.
template <size_t N> void close_all_but(const int (&keep)[N]) {
    int sorted[N];
    std::copy(std::begin(keep), std::end(keep), sorted);
    std::sort(std::begin(sorted), std::end(sorted));
    unsigned from = 0;
    for (const int fd : sorted) {
        if (fd >= 0 && static_cast<unsigned>(fd) >= from) {
            if (static_cast<unsigned>(fd) > from) {
                close_from_to(from, static_cast<unsigned>(fd) - 1);
            }
            from = static_cast<unsigned>(fd) + 1;
        }
    }
    close_from_to(from, ~0u);
}

// The recorder's image, in the child of the starter, until execve: plain
// system calls only (it shares the program's memory till then). Its frame
// never returns: built with AddressSanitizer, it would leave its poisoned
// shadow in the program's, where the ring was, for whatever the program
// maps there next to trip over; so this one function goes unchecked.
__attribute__((no_sanitize("address"))) int exec_recorder(void* arg) {
    const Launch& l = *static_cast<const Launch*>(arg);
    int moved[4];
    for (int i = 0; i < 4; ++i) {
        moved[i] = l.fds[i] >= 0 ? fcntl(l.fds[i], F_DUPFD, 10) : -1;
    }
    for (int i = 0; i < 4; ++i) {
        if (moved[i] >= 0) {
            dup2(moved[i], 3 + i);
        }
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    syscall(SYS_close_range, moved[3] >= 0 ? 7u : 6u, ~0u, 0u);
    char* const argv[] = {const_cast<char*>(kRecorderName), const_cast<char*>(l.name),
                          const_cast<char*>(l.shown), nullptr};
    char* const envp[] = {nullptr};
    execve(l.image, argv, envp);
    // Returning ends this process: clone()'s own exit, a plain system
    // call, where a call of _exit() from this stack of the ring's would
    // have AddressSanitizer warn of a stack it does not know.
    return 127;
}

// The starter: the program's child, with no exit signal, so the program's
// wait() and SIGCHLD never see it, and in the program's own memory (a
// clone of its address space would be a copy the size of the program). It
// starts the recorder's image as its own child, so that one is never the
// program's either, holds none of the program's descriptors, and waits
// for it to end; the program reaps the starter. Its signals stay blocked.
int start_recorder(void* arg) {
    Ring& r = *static_cast<Ring*>(arg);
    // None of the program's descriptors but standard error and the three
    // it hands on, from the start.
    const int keep[] = {STDERR_FILENO, r.launch.fds[0], r.launch.fds[1], r.launch.fds[2]};
    close_all_but(keep);
    // The system call itself: a sanitizer's prctl would name the program's
    // own thread in its reports.
    syscall(SYS_prctl, PR_SET_NAME, kRecorderName, 0L, 0L, 0L);
    r.launch.fds[3] = static_cast<int>(syscall(SYS_pidfd_open, r.program, 0));
    const pid_t recorder = clone(exec_recorder, top_of(r.launch.exec_stack),
                                 CLONE_VM | CLONE_VFORK | SIGCHLD, &r.launch);
    syscall(SYS_close_range, 0u, ~0u, 0u);
    r.image.store(recorder > 0 ? recorder : 0, std::memory_order_relaxed);
    r.let_go.store(1, std::memory_order_release);
    if (recorder > 0) {
        waitpid(recorder, nullptr, 0);
    }
    return 0; // clone()'s own exit, as for the image's failed exec
}

// Where no image of the recorder's own can run: a clone of the program
// records, keeping the file, its folder and standard error, and the ring,
// which stays mapped.
[[noreturn]] void record_here(Ring& r, VcdWriter& w) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    const int keep[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, w.fd, w.target.dir};
    close_all_but(keep);
    record(r, w, -1);
}

// A copy of the program, as fork makes one, running none of its fork
// handlers, with no exit signal: 0 in the copy. qemu-user takes no exit
// signal but SIGCHLD, which a program that waits for all its children
// would wait on for ever: there a go-between is copied, copies itself in
// turn, notes that copy's process id in the ring and ends at once, and is
// reaped here, so the recorder is the program's child no more.
pid_t copy_of_program(Ring& ring) {
    const long pid = syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
    if (pid >= 0 || errno != EINVAL) {
        return static_cast<pid_t>(pid);
    }
    const auto with_sigchld = [] {
        return static_cast<pid_t>(syscall(SYS_clone, static_cast<long>(SIGCHLD), 0L, 0L, 0L, 0L));
    };
    const pid_t between = with_sigchld();
    if (between == 0) {
        const pid_t copy = with_sigchld();
        if (copy == 0) {
            return 0;
        }
        ring.image.store(copy > 0 ? copy : 0, std::memory_order_relaxed);
        _exit(copy > 0 ? 0 : 1);
    }
    int status = 0;
    while (between > 0 && waitpid(between, &status, __WALL) < 0 && errno == EINTR) {
    }
    if (between < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = EAGAIN;
        return -1;
    }
    return between;
}

bool exited(pid_t pid, bool reap) {
    siginfo_t info{};
    const int flags = WEXITED | WNOHANG | __WALL | (reap ? 0 : WNOWAIT);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        return errno == ECHILD; // reaped by another, or never the program's
    }
    return info.si_pid == pid;
}

} // namespace

namespace {

// Runs `start` with every signal blocked: no handler of the program's runs
// in any process started here. The process id, or -1 after one message.
template <class Start> pid_t with_signals_blocked(const VcdWriter& writer, Start start) {
    sigset_t all;
    sigset_t caller;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &caller);
    const pid_t pid = start();
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    if (pid < 0) {
        complain(writer.target.shown, "starting its recorder", error);
    }
    return pid;
}

pid_t start_clone(Ring& ring, const VcdWriter& writer) {
    ring.let_go.store(1, std::memory_order_relaxed); // no starter
    ring.image.store(0, std::memory_order_relaxed);
    const pid_t pid = copy_of_program(ring);
    if (pid == 0) {
        record_here(ring, const_cast<VcdWriter&>(writer));
    }
    return pid;
}

} // namespace

bool recorder_may_start(const char* shown) {
    // The namespace this process is in, and the one its children start in.
    char own[64] = {};
    char children[64] = {};
    if (readlink("/proc/self/ns/pid", own, sizeof own - 1) > 0 &&
        readlink("/proc/self/ns/pid_for_children", children, sizeof children - 1) > 0 &&
        std::strcmp(own, children) != 0) {
        complain(shown,
                 "the program's children start in a PID namespace of their own "
                 "(unshare(CLONE_NEWPID)), whose first process its recorder would be, and "
                 "whose end would end them; capture before that",
                 0);
        return false;
    }
    return true;
}

bool recorder_start(Ring& ring, int ring_fd, const VcdWriter& writer) {
    ring.program = getpid();
    ring.program_address = reinterpret_cast<uintptr_t>(&ring);
    const pid_t pid = with_signals_blocked(writer, [&] {
        pid_t started = -1;
        if (const char* image = recorder_image(); *image != '\0' && ring_fd >= 0) {
            Launch& l = ring.launch;
            // Each fits: the buffers are the same sizes as those they come from.
            std::snprintf(l.image, sizeof l.image, "%s", image);
            std::snprintf(l.name, sizeof l.name, "%s", writer.target.name);
            std::snprintf(l.shown, sizeof l.shown, "%s", writer.target.shown);
            l.fds[0] = ring_fd;
            l.fds[1] = writer.fd;
            l.fds[2] = writer.target.dir;
            // qemu-user takes no clone of the address space but a thread, and
            // cannot exec an image of another machine: there the clone below
            // records.
            started = clone(start_recorder, top_of(l.stack), CLONE_VM, &ring);
        }
        return started >= 0 ? started : start_clone(ring, writer);
    });
    if (pid < 0) {
        return false;
    }
    ring.recorder.store(pid, std::memory_order_release);
    return true;
}

bool recorder_start_failed(const Ring& ring) {
    return ring.phase.load(std::memory_order_acquire) == kStarting;
}

bool recorder_start_again(Ring& ring, const VcdWriter& writer) {
    recorder_reap(ring, true);
    const pid_t pid = with_signals_blocked(writer, [&] { return start_clone(ring, writer); });
    if (pid < 0) {
        return false;
    }
    ring.recorder.store(pid, std::memory_order_release);
    return true;
}

bool recorder_settled(const Ring& ring) {
    return ring.phase.load(std::memory_order_acquire) != kStarting &&
           ring.let_go.load(std::memory_order_acquire) != 0;
}

RecorderWait::Answer RecorderWait::look(const Ring& ring) {
    if (recorder_gone(ring)) {
        return kGone;
    }
    const uint64_t taken = ring.taken.load(std::memory_order_relaxed);
    const uint64_t now = monotonic_ns();
    if (since_ == 0 || taken != taken_) {
        taken_ = taken;
        since_ = now;
    } else if (now - since_ > kNoAnswerNs) {
        return kSilent;
    }
    return kWaiting;
}

void RecorderWait::pause() {
    const timespec moment{0, 100000};
    nanosleep(&moment, nullptr);
}

// Whether a process that is not this one's child runs: there, and not
// ended (a zombie that nobody reaps is no recorder).
bool runs(pid_t pid) {
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) {
        return false;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true; // no /proc to tell: taken for running
    }
    char stat[256];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    stat[n > 0 ? n : 0] = '\0';
    const char* name_end = std::strrchr(stat, ')');
    return name_end == nullptr || name_end[1] != ' ' || name_end[2] != 'Z';
}

// The starter ends once its image has, or when it is killed on its own (by
// `pkill -P` or a harness that ends a program's children): then the image
// may well record on, and is the one to look at.
bool recorder_gone(const Ring& ring) {
    return exited(ring.recorder.load(std::memory_order_relaxed), false) &&
           !runs(ring.image.load(std::memory_order_relaxed));
}

bool recorder_reap(const Ring& ring, bool ending) {
    const pid_t pid = ring.recorder.load(std::memory_order_relaxed);
    if (ending) {
        while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        return true;
    }
    return exited(pid, true);
}

} // namespace simboard
