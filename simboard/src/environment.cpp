// The SIMBOARD_* environment variables, for programs that cannot call the
// board's API: the set-up result, and a waveform file written at exit.
#include "board.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simboard {

namespace {

char g_vcd_path[4096];

void write_vcd_at_exit() {
    // simboard_write_vcd says on standard error what went wrong, if anything;
    // the program's own exit status is left alone.
    simboard_write_vcd(g_vcd_path);
}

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

void arm_vcd_from_environment() {
    const char* path = std::getenv("SIMBOARD_VCD");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::strlen(path) >= sizeof g_vcd_path) {
        std::fprintf(stderr,
                     "simboard: SIMBOARD_VCD path is too long; no waveforms will be written\n");
        return;
    }
    std::memcpy(g_vcd_path, path, std::strlen(path) + 1);
    std::atexit(write_vcd_at_exit);
}

} // namespace simboard
