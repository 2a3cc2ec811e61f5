// SPDX-License-Identifier: MIT
#include "processes.hpp"
#include "child_process.hpp"
#include "proc_stat.hpp"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <unistd.h>

namespace devtest {

std::vector<pid_t> holders_of(const std::string& path) {
    std::vector<pid_t> found;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
        return found;
    }
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* process = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid()) {
            continue;
        }
        DIR* fds = opendir(("/proc/" + std::string(process->d_name) + "/fd").c_str());
        if (fds == nullptr) {
            continue; // ended meanwhile, or another user's
        }
        bool holds = false;
        while (const dirent* fd = readdir(fds)) {
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target);
            holds = holds || (n > 0 && std::string(target, static_cast<size_t>(n)) == real);
        }
        closedir(fds);
        if (holds) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return found;
}

pid_t recorder_of(const std::string& path) {
    std::vector<pid_t> holders = holders_of(path);
    for (int i = 0; i < 10000 && holders.size() != 1; ++i) {
        usleep(1000);
        holders = holders_of(path);
    }
    return holders.size() == 1 ? holders.front() : -1;
}

char state_of(pid_t pid) {
    const std::optional<ProcStat> stat = proc_stat(pid);
    return stat ? stat->state : 0;
}

bool comes_to(pid_t pid, char state) {
    for (int i = 0; i < 30000; ++i) {
        if (state_of(pid) == state) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// A stopped process never ends by itself: where it leads a group (a
// recorder, in a session of its own), the guard kills it with the test
// program, should that be killed while it holds it.
HeldUp::HeldUp(pid_t pid) : pid_(pid), guarded_(getpgid(pid) == pid) {
    if (guarded_) {
        guard_group(pid_);
    }
    kill(pid_, SIGSTOP);
}

void HeldUp::let_go() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        if (guarded_) {
            unguard_group(pid_);
        }
    }
    pid_ = -1;
}

} // namespace devtest
