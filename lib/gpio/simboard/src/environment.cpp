// SPDX-License-Identifier: MIT
// The SIMBOARD_* environment variables, for programs that cannot call the
// board's API: the set-up result, and a capture of the whole run.
//
// SIMBOARD_VCD arms the capture when the board is loaded, so a relative
// path is taken from the directory the program started in, and ends it
// when the board is unloaded: after every exit handler and destructor of
// the program has run, so the capture shows what they did (the exit levels
// of a shutdown). SIMBOARD_VCD_OWNER marks the process that captures there
// and the file it captures to: a program it starts (directly or through
// others) with the same SIMBOARD_VCD leaves that file alone and says so, and
// so does the program a capturing process replaces itself with (exec); a
// mark left by a process that is neither is stale and is replaced.
//
// A program running with raised privileges (setuid, setgid, file
// capabilities) ignores SIMBOARD_VCD: whoever starts it must not choose a
// file for it to write.
//
// SIMBOARD_RUNNER_FD is how devconfig-sim learns that the program it ran
// loaded the board: "fd:device:inode" names a stream socket the runner
// left open, which the board's first load answers with one byte before
// closing its copy. The descriptor is taken only when it is that very
// socket (a program may have closed it and opened something else there).
#include "environment.hpp"

#include "board.hpp"
#include "capture.hpp"
#include "known_settings.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

namespace {

constexpr const char kOwner[] = "SIMBOARD_VCD_OWNER";

// The parent of process `pid` from /proc, or 0 when it cannot be told.
pid_t parent_of(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at
    // the last parenthesis.
    const char* end = std::strrchr(text, ')');
    if (end == nullptr || end[1] != ' ' || end[2] == '\0' || end[3] != ' ') {
        return 0;
    }
    char* after = nullptr;
    const long parent = std::strtol(end + 4, &after, 10);
    if (after == end + 4) {
        return 0;
    }
    return static_cast<pid_t>(parent);
}

bool is_ancestor(pid_t pid) {
    pid_t at = getppid();
    for (int depth = 0; at > 0 && depth < 256; ++depth) {
        if (at == pid) {
            return true;
        }
        if (at == 1) {
            break;
        }
        at = parent_of(at);
    }
    return false;
}

// Whether an ancestor captures to the file `path` names: the mark names
// its process and its file's device and inode.
bool ancestor_captures(const char* path, pid_t* who) {
    const char* mark = std::getenv(kOwner);
    if (mark == nullptr) {
        return false;
    }
    // "pid:device:inode"
    char* at = nullptr;
    const long pid = std::strtol(mark, &at, 10);
    const unsigned long long device = *at == ':' ? std::strtoull(at + 1, &at, 10) : 0;
    const unsigned long long inode = *at == ':' ? std::strtoull(at + 1, &at, 10) : 0;
    if (pid <= 0 || *at != '\0') {
        return false;
    }
    struct stat st {};
    if (stat(path, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != device ||
        static_cast<unsigned long long>(st.st_ino) != inode) {
        return false;
    }
    *who = static_cast<pid_t>(pid);
    return *who == getpid() || is_ancestor(*who);
}

// Tells devconfig-sim that the board is loaded, once: the variable goes,
// so the program's own children do not answer again.
void tell_the_runner() {
    constexpr const char kRunner[] = "SIMBOARD_RUNNER_FD";
    const char* text = std::getenv(kRunner);
    if (text == nullptr) {
        return;
    }
    // "fd:device:inode"
    char* at = nullptr;
    const long fd = std::strtol(text, &at, 10);
    const unsigned long long device = *at == ':' ? std::strtoull(at + 1, &at, 10) : 0;
    const unsigned long long inode = *at == ':' ? std::strtoull(at + 1, &at, 10) : 0;
    struct stat st {};
    if (fd >= 0 && fd <= INT_MAX && *at == '\0' && fstat(static_cast<int>(fd), &st) == 0 &&
        S_ISSOCK(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == device &&
        static_cast<unsigned long long>(st.st_ino) == inode) {
        // Never blocks, never raises SIGPIPE when the runner has gone.
        (void)send(static_cast<int>(fd), "1", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        close(static_cast<int>(fd));
    }
    unsetenv(kRunner);
}

[[gnu::constructor]] void arm_from_environment() {
    tell_the_runner();
    gpio_settings::warn_unknown("SIMBOARD_", "simboard");
    {
        BoardCall call;
        Board& b = board();
        b.setup_result = setup_result_from_environment(&b.setup_ends_program);
    }
    const char* path = secure_getenv("SIMBOARD_VCD");
    if (path == nullptr) {
        if (const char* ignored = std::getenv("SIMBOARD_VCD"); ignored != nullptr && *ignored) {
            std::fprintf(stderr,
                         "simboard: SIMBOARD_VCD ignored: this program runs with raised "
                         "privileges (setuid or setgid), and whoever starts it may not choose "
                         "a file for it to write\n");
        }
        return;
    }
    if (*path == '\0') {
        return;
    }
    if (std::strcmp(path, "-") == 0) {
        // Standard output is the program's own: a waveform written into
        // it would be mixed with whatever the program prints.
        std::fprintf(stderr, "simboard: SIMBOARD_VCD=- refused: standard output is the program's "
                             "own; give the capture a file's path (./- for a file named -)\n");
        return;
    }
    pid_t owner = 0;
    if (ancestor_captures(path, &owner)) {
        if (owner == getpid()) {
            // This process ran exec: what its earlier program captured stays.
            std::fprintf(stderr,
                         "simboard: SIMBOARD_VCD: %s holds the capture of the program this "
                         "process ran before exec; this program is not captured (give it a "
                         "path of its own)\n",
                         path);
        } else {
            std::fprintf(stderr,
                         "simboard: SIMBOARD_VCD: %s is being captured by process %ld, which "
                         "started this one; this process is not captured (give it a path of "
                         "its own)\n",
                         path, static_cast<long>(owner));
        }
        return;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (capture_arm(path) && capture_identity(&device, &inode)) {
        char mark[80];
        std::snprintf(mark, sizeof mark, "%ld:%llu:%llu", static_cast<long>(getpid()), device,
                      inode);
        setenv(kOwner, mark, 1);
    }
}

[[gnu::destructor]] void finish_at_unload() { capture_finish(); }

} // namespace

int setup_result_from_environment(bool* ends_program) {
    const char* text = std::getenv("SIMBOARD_SETUP_RESULT");
    *ends_program = text != nullptr && strcasecmp(text, "exit") == 0;
    if (text == nullptr || *text == '\0' || *ends_program) {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        std::fprintf(stderr,
                     "simboard: SIMBOARD_SETUP_RESULT=\"%s\" is not a setting the board "
                     "takes: give a whole number from -2147483648 to 2147483647, or exit (in "
                     "any case) for a set-up that ends the program; using 0\n",
                     text);
        return 0;
    }
    return static_cast<int>(value);
}

} // namespace simboard
