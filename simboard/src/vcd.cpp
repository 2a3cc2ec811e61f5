// Waveforms as a Value Change Dump (IEEE 1364), the format logic-analyser
// software (PulseView, GTKWave, sigrok-cli) opens. One 1-bit wire per line
// touched since the last reset, its level at time 0, then every change at
// its nanosecond offset from the reset.
//
// The file is written beside its final name and renamed into place, so a
// reader never sees half of one.
#include "board.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using simboard::Board;
using simboard::board;

namespace {

// VCD identifiers: one character per line, from a set that no reader can
// mistake for a keyword ($) or a timestamp (#).
constexpr char kIds[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789()";
static_assert(sizeof kIds - 1 == SIMBOARD_LINES);
char vcd_id(int line) { return kIds[line]; }

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string vcd_text(const Board& b) {
    std::string out;
    out.reserve(256 + b.changes.size() * 16);
    out += "$version simboard: simulated Raspberry Pi GPIO header $end\n";
    out += "$timescale 1 ns $end\n";
    out += "$scope module gpio $end\n";
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (b.touched[line]) {
            out += "$var wire 1 ";
            out += vcd_id(line);
            out += ' ';
            out += b.names[line];
            out += " $end\n";
        }
    }
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // Every line starts low at power-on.
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (b.touched[line]) {
            out += '0';
            out += vcd_id(line);
            out += '\n';
        }
    }
    out += "$end\n";
    char stamp[32];
    for (const simboard_change& c : b.changes) {
        std::snprintf(stamp, sizeof stamp, "#%llu\n",
                      static_cast<unsigned long long>(c.time_ns - b.start_ns));
        out += stamp;
        out += c.level ? '1' : '0';
        out += vcd_id(c.line);
        out += '\n';
    }
    return out;
}

int fail(const char* path, const char* what, int error) {
    std::fprintf(stderr, "simboard: cannot write waveforms to %s: %s: %s\n", path, what,
                 std::strerror(error));
    return SIMBOARD_EIO;
}

} // namespace

extern "C" {

SIMBOARD_API int simboard_write_vcd(const char* path) {
    if (path == nullptr) {
        return SIMBOARD_ENULL;
    }
    if (*path == '\0') {
        return SIMBOARD_EBADVALUE;
    }
    const std::string text = vcd_text(board());
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return fail(path, "creating a temporary file beside it", errno);
    }
    // mkstemp makes the file private; a capture is for anyone to open.
    const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const int write_error = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : write_error;
        ::unlink(temp.c_str());
        return fail(path, "writing", error);
    }
    if (::rename(temp.c_str(), path) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(path, "renaming into place", error);
    }
    return SIMBOARD_OK;
}

} // extern "C"
