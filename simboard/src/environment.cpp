// SPDX-License-Identifier: MIT
// The SIMBOARD_* environment variables, for programs that cannot call the
// board's API: the set-up result, and a capture of the whole run.
//
// SIMBOARD_VCD arms the capture when the board is loaded, so a relative
// path is taken from the directory the program started in, and finishes it
// when the board is unloaded: after every exit handler and destructor of
// the program has run, so the capture shows what they did (the exit levels
// of a shutdown). SIMBOARD_VCD_OWNER marks the process that captures there:
// a program it starts with the same SIMBOARD_VCD leaves that file alone, and
// one given a SIMBOARD_VCD of its own captures there.
#include "environment.hpp"

#include "board.hpp"
#include "capture.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace simboard {

namespace {

constexpr const char kOwner[] = "SIMBOARD_VCD_OWNER";

// The absolute form of `path`, from the current directory.
bool absolute(const char* path, char (&out)[PATH_MAX + 32]) {
    if (path[0] == '/') {
        std::snprintf(out, sizeof out, "%s", path);
        return true;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return false;
    }
    std::snprintf(out, sizeof out, "%s/%s", cwd, path);
    return true;
}

[[gnu::constructor]] void arm_from_environment() {
    {
        Guard guard;
        board().setup_result = setup_result_from_environment();
    }
    const char* path = std::getenv("SIMBOARD_VCD");
    if (path == nullptr || *path == '\0') {
        return;
    }
    char where[PATH_MAX + 32];
    if (!absolute(path, where)) {
        std::fprintf(stderr, "simboard: SIMBOARD_VCD: cannot tell the current folder: %s\n",
                     std::strerror(errno));
        return;
    }
    char mine[PATH_MAX + 64];
    std::snprintf(mine, sizeof mine, "%ld:%s", static_cast<long>(getpid()), where);
    if (const char* owner = std::getenv(kOwner)) {
        const char* colon = std::strchr(owner, ':');
        if (colon != nullptr && std::strcmp(colon + 1, where) == 0 &&
            std::strcmp(owner, mine) != 0) {
            return; // another process of this run captures to that file
        }
    }
    if (capture_arm(where)) {
        setenv(kOwner, mine, 1);
    }
}

[[gnu::destructor]] void finish_at_unload() { capture_finish(); }

} // namespace

int setup_result_from_environment() {
    const char* text = std::getenv("SIMBOARD_SETUP_RESULT");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        std::fprintf(stderr,
                     "simboard: SIMBOARD_SETUP_RESULT=\"%s\" is not a whole number; using 0\n",
                     text);
        return 0;
    }
    return static_cast<int>(value);
}

} // namespace simboard
