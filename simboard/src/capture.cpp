// SPDX-License-Identifier: MIT
#include "capture.hpp"

#include "board.hpp"
#include "out_file.hpp"
#include "vcd_format.hpp"

#include <cerrno>
#include <pthread.h>
#include <unistd.h>

namespace simboard {

namespace {

struct Capture {
    bool armed;
    bool failed; // a write failed: the capture is abandoned
    pid_t owner;
    Target target;
    int body;        // the changes so far, as simboard_change records
    uint64_t origin; // time 0 of the capture
    bool wired[SIMBOARD_LINES];
    int initial[SIMBOARD_LINES];
};

Capture g_capture;
Writer g_body{-1};
Writer g_out{-1};
bool g_fork_handler;

void drop() {
    Capture& c = g_capture;
    if (c.body >= 0) {
        close(c.body);
    }
    close_target(c.target);
    c.body = -1;
    c.armed = false;
}

void abandon(const char* what, int error) {
    if (!g_capture.failed) {
        complain(g_capture.target.shown, what, error);
    }
    g_capture.failed = true;
}

void on_news(void* /*context*/, const LineNews& news) {
    Capture& c = g_capture;
    if (!c.armed) {
        return;
    }
    c.wired[news.line] = true;
    if (!news.recorded || c.failed) {
        return;
    }
    g_body.put(reinterpret_cast<const char*>(&news.change), sizeof news.change);
    if (g_body.error() != 0) {
        abandon("writing the changes as they happen", g_body.error());
    }
}

// A forked child has a copy of the capture; the parent's file is not its.
void forget_in_child() {
    if (g_capture.armed && g_capture.owner != getpid()) {
        remove_hook(on_news, nullptr);
        drop();
    }
}

int write_vcd(int out_fd) {
    Capture& c = g_capture;
    g_out.reset(out_fd);
    const Board& b = board();
    bool wired[SIMBOARD_LINES];
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        wired[line] = c.wired[line] || b.touched[line];
    }
    vcd_begin(g_out, wired, c.initial);
    simboard_change chunk[1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(c.body, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        at += n;
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof chunk[0]; ++i) {
            vcd_change(g_out, chunk[i].time_ns - c.origin, chunk[i].line, chunk[i].level);
        }
    }
    vcd_end(g_out, stamp(board()) - c.origin);
    return g_out.flush();
}

} // namespace

bool capture_arm(const char* path) {
    Guard guard;
    Capture& c = g_capture;
    if (c.armed) {
        remove_hook(on_news, nullptr);
        drop();
    }
    c.failed = false;
    c.body = -1;
    if (!resolve_target(path, c.target)) {
        return false;
    }
    c.body = open_unnamed(c.target, true);
    if (c.body < 0) {
        complain(path, "creating an unnamed file in its folder (O_TMPFILE)", errno);
        drop();
        return false;
    }
    g_body.reset(c.body);
    Board& b = board();
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        c.wired[line] = false;
        c.initial[line] = b.lines[line].level;
    }
    c.origin = stamp(b);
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
    remove_hook(on_news, nullptr);
    int status = SIMBOARD_OK;
    if (!c.failed && g_body.flush() != 0) {
        abandon("writing the changes as they happen", g_body.error());
    }
    if (!c.failed) {
        const int out = open_unnamed(c.target);
        if (out < 0) {
            abandon("creating an unnamed file in its folder (O_TMPFILE)", errno);
        } else {
            int error = write_vcd(out);
            if (error != 0) {
                abandon("writing", error);
            } else if ((error = publish(out, c.target)) != 0) {
                if (error != EEXIST) { // publish said why already
                    abandon("putting it in place", error);
                }
                c.failed = true;
            }
            close(out);
        }
    }
    if (c.failed) {
        status = SIMBOARD_EIO;
    }
    drop();
    return status;
}

} // namespace simboard
