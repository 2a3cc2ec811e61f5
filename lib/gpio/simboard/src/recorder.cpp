// SPDX-License-Identifier: MIT
#include "recorder.hpp"

#include "recording.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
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

struct Start {
    const char* image;
    int fds[3]; // the ring, the file, its folder: 3, 4 and 5 in the recorder
    const char* name;
    const char* shown;
};

// The child's stack until its exec (it shares the program's memory till then).
alignas(16) char g_stack[32 * 1024];

// In the child, until execve: plain system calls only.
int exec_recorder(void* arg) {
    const Start& s = *static_cast<const Start*>(arg);
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = fcntl(s.fds[i], F_DUPFD, 10);
    }
    for (int i = 0; i < 3; ++i) {
        dup2(moved[i], 3 + i);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    syscall(SYS_close_range, 6u, ~0u, 0u);
    char* const argv[] = {const_cast<char*>(kRecorderName), const_cast<char*>(s.name),
                          const_cast<char*>(s.shown), nullptr};
    char* const envp[] = {nullptr};
    execve(s.image, argv, envp);
    _exit(127);
}

// In the clone that records without an image of its own: it keeps the
// file, its folder and standard error, and the ring, which stays mapped.
[[noreturn]] void record_here(Ring& ring, VcdWriter& w) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    const int low = w.fd < w.target.dir ? w.fd : w.target.dir;
    const int high = w.fd < w.target.dir ? w.target.dir : w.fd;
    const struct {
        unsigned from, to;
    } ranges[] = {{STDERR_FILENO + 1, static_cast<unsigned>(low) - 1},
                  {static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1},
                  {static_cast<unsigned>(high) + 1, ~0u}};
    for (const auto& range : ranges) {
        if (range.from <= range.to && syscall(SYS_close_range, range.from, range.to, 0) != 0) {
            const unsigned last = range.to < 65536 ? range.to : 65536;
            for (unsigned fd = range.from; fd <= last; ++fd) {
                close(static_cast<int>(fd));
            }
        }
    }
    record(ring, w);
}

pid_t clone_child(int (*run)(void*), void* arg, int flags) {
    return clone(run, g_stack + sizeof g_stack, flags, arg);
}

struct Here {
    Ring* ring;
    const VcdWriter* writer;
};

int run_here(void* arg) {
    const Here& h = *static_cast<const Here*>(arg);
    record_here(*h.ring, const_cast<VcdWriter&>(*h.writer));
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
    // The child begins with every signal blocked: no handler of the
    // program's runs in it, before its exec or after.
    sigset_t all;
    sigset_t caller;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &caller);
    pid_t pid = -1;
    if (const char* image = recorder_image(); *image != '\0' && ring_fd >= 0) {
        Start start{image,
                    {ring_fd, writer.fd, writer.target.dir},
                    writer.target.name,
                    writer.target.shown};
        // No exit signal. Shares the program's memory until its exec,
        // which the program waits for; a failed exec ends it at once.
        // (qemu-user takes no exit signal but SIGCHLD, and cannot exec an
        // image of another machine: there the clone below records.)
        pid = clone_child(exec_recorder, &start, CLONE_VM | CLONE_VFORK);
        if (pid > 0 && exited(pid, false)) {
            exited(pid, true);
            pid = -1;
        }
    }
    if (pid <= 0) {
        Here here{&ring, &writer};
        pid = clone_child(run_here, &here, 0);
        if (pid < 0 && errno == EINVAL) {
            pid = clone_child(run_here, &here, SIGCHLD);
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

void recorder_poke(Ring& ring) {
    ring.doorbell.fetch_add(1, std::memory_order_release);
    futex(ring.doorbell, FUTEX_WAKE, 1, nullptr);
}

bool recorder_gone(const Ring& ring) {
    return exited(ring.recorder.load(std::memory_order_relaxed), false);
}

void recorder_reap(const Ring& ring, bool ending) {
    const pid_t pid = ring.recorder.load(std::memory_order_relaxed);
    if (ending) {
        while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
    } else {
        exited(pid, true);
    }
}

} // namespace simboard
