// SPDX-License-Identifier: MIT
#include "capture.hpp"

#include "board.hpp"
#include "vcd_file.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

namespace {

struct Capture {
    bool armed;
    pid_t owner;
    uint64_t origin;     // time 0 of the capture
    uint64_t first_slot; // the record's place of the capture's first change
    bool wired[SIMBOARD_LINES];
    int initial[SIMBOARD_LINES];
    VcdFile file;
};

Capture g_capture;
bool g_fork_handler;

void on_news(void* /*context*/, const LineNews& news) {
    Capture& c = g_capture;
    if (!c.armed) {
        return;
    }
    c.wired[news.line] = true;
    if (news.recorded && news.place >= c.first_slot && news.change.time_ns >= c.origin) {
        vcd_put_change(c.file, news.place - c.first_slot, news.change.time_ns - c.origin, news.line,
                       news.change.level);
    }
}

void disarm() {
    remove_hook(on_news, nullptr);
    g_capture.armed = false;
}

// A forked child has a copy of the capture; the parent's file is not its.
void forget_in_child() {
    if (g_capture.armed && g_capture.owner != getpid()) {
        disarm();
        vcd_forget(g_capture.file);
    }
}

} // namespace

bool capture_arm(const char* path) {
    Guard guard;
    Capture& c = g_capture;
    capture_finish(); // one armed already ends here
    const Board& b = board();
    bool every[SIMBOARD_LINES];
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        every[line] = true; // which lines take part is known at the end
        c.wired[line] = false;
        c.initial[line] = b.lines[line].level;
    }
    if (!vcd_open(c.file, path, every, c.initial)) {
        return false;
    }
    c.origin = stamp(board());
    c.first_slot = board().changes.next_place();
    c.owner = getpid();
    c.armed = true;
    if (!g_fork_handler) {
        g_fork_handler = true;
        pthread_atfork(nullptr, nullptr, forget_in_child);
    }
    add_hook(on_news, nullptr);
    return true;
}

int capture_finish() {
    Guard guard;
    Capture& c = g_capture;
    if (!c.armed || c.owner != getpid()) {
        return SIMBOARD_OK;
    }
    disarm();
    Board& b = board();
    // Changes of calls a signal handler interrupted to end the program:
    // the record has them, and so must the capture.
    for_each_untold_change(b, [&](uint64_t place, const simboard_change& change) {
        if (place >= c.first_slot && change.time_ns >= c.origin) {
            vcd_put_change(c.file, place - c.first_slot, change.time_ns - c.origin, change.line,
                           change.level);
        }
    });
    bool wired[SIMBOARD_LINES];
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        wired[line] = c.wired[line] || b.touched[line];
    }
    const uint64_t slots = board().changes.next_place() - c.first_slot;
    return vcd_close(c.file, slots, stamp(board()) - c.origin, wired, c.initial);
}

bool capture_identity(unsigned long long* device, unsigned long long* inode) {
    Guard guard;
    struct stat st {};
    if (!g_capture.armed || g_capture.file.fd < 0 || fstat(g_capture.file.fd, &st) != 0) {
        return false;
    }
    *device = static_cast<unsigned long long>(st.st_dev);
    *inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

} // namespace simboard
