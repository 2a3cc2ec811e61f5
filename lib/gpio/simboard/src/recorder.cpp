// SPDX-License-Identifier: MIT
#include "recorder.hpp"

#include "recording.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simboard {

namespace {

// Where the recorder's image is, beside the board's library: its folder
// and the path from there (SIMBOARD_RECORDER_FROM_LIBRARY, set by the build
// for the tree and the install alike); empty when it is not there.
const char* recorder_image() {
    static char path[PATH_MAX];
    static bool looked;
    if (!looked) {
        looked = true;
        Dl_info info{};
        if (dladdr(&looked, &info) != 0 && info.dli_fname != nullptr) {
            const char* slash = std::strrchr(info.dli_fname, '/');
            const int folder = slash != nullptr ? static_cast<int>(slash - info.dli_fname) : 1;
            const char* from = slash != nullptr ? info.dli_fname : ".";
            const int n = std::snprintf(path, sizeof path, "%.*s/%s", folder, from,
                                        SIMBOARD_RECORDER_FROM_LIBRARY);
            if (n < 0 || static_cast<size_t>(n) >= sizeof path || access(path, X_OK) != 0) {
                path[0] = '\0';
            }
        }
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
// system calls only (it shares the program's memory till then).
int exec_recorder(void* arg) {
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
    _exit(127);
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
    prctl(PR_SET_NAME, kRecorderName);
    r.launch.fds[3] = static_cast<int>(syscall(SYS_pidfd_open, r.program, 0));
    const pid_t recorder = clone(exec_recorder, top_of(r.launch.exec_stack),
                                 CLONE_VM | CLONE_VFORK | SIGCHLD, &r.launch);
    syscall(SYS_close_range, 0u, ~0u, 0u);
    r.let_go.store(1, std::memory_order_release);
    if (recorder > 0) {
        waitpid(recorder, nullptr, 0);
    }
    _exit(0);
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
// handlers; with no exit signal (qemu-user takes none but SIGCHLD).
pid_t copy_of_program() {
    const long pid = syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
    if (pid < 0 && errno == EINVAL) {
        return static_cast<pid_t>(syscall(SYS_clone, static_cast<long>(SIGCHLD), 0L, 0L, 0L, 0L));
    }
    return static_cast<pid_t>(pid);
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

bool recorder_start(Ring& ring, int ring_fd, const VcdWriter& writer) {
    ring.program = getpid();
    ring.program_address = reinterpret_cast<uintptr_t>(&ring);
    // Every process started here begins with every signal blocked: no
    // handler of the program's runs in any of them.
    sigset_t all;
    sigset_t caller;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &caller);
    pid_t pid = -1;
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
        pid = clone(start_recorder, top_of(l.stack), CLONE_VM, &ring);
    }
    if (pid < 0) {
        ring.let_go.store(1, std::memory_order_relaxed); // no starter
        pid = copy_of_program();
        if (pid == 0) {
            record_here(ring, const_cast<VcdWriter&>(writer));
        }
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    if (pid < 0) {
        complain(writer.target.shown, "starting its recorder", error);
        return false;
    }
    ring.recorder.store(pid, std::memory_order_release);
    return true;
}

bool recorder_settled(const Ring& ring) {
    return (ring.phase.load(std::memory_order_acquire) != kStarting &&
            ring.let_go.load(std::memory_order_acquire) != 0) ||
           recorder_gone(ring);
}

void recorder_poke(Ring& ring) {
    ring.doorbell.fetch_add(1, std::memory_order_release);
    futex(ring.doorbell, FUTEX_WAKE, 1, nullptr);
}

bool recorder_gone(const Ring& ring) {
    return exited(ring.recorder.load(std::memory_order_relaxed), false);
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
