/* SPDX-License-Identifier: MIT */
/* Runs a piece of a check in a forked child with its standard output and
 * error captured, so a bring-up that ends the process, or prints, is seen
 * whole by the check: what the guests' checks and the host's check of a
 * device that is not a GPIO chip share. */
#ifndef DEVCONFIG_TESTS_IN_CHILD_H
#define DEVCONFIG_TESTS_IN_CHILD_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct outcome {
    int status; /* exit status, or 128 + signal */
    char out[512];
    char err[1024];
};

/* How long a piece may take: one that hangs (a bring-up waiting for
 * something that never comes) is killed and reported as such, well within
 * the time limit of the check that runs it, under emulation too. */
#ifndef IN_CHILD_SECONDS
#define IN_CHILD_SECONDS 20
#endif

/* Appends what is there on the descriptor to buf (as much as fits; the rest
 * is read and dropped, so a child never blocks on a full pipe); -1 at its
 * end, when the descriptor is closed. */
static inline int take(int* fd, char* buf, size_t size, size_t* used) {
    char chunk[512];
    const ssize_t n = read(*fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
        return 0;
    }
    if (n <= 0) {
        close(*fd);
        *fd = -1;
        return -1;
    }
    const size_t room = size - 1 - *used;
    const size_t kept = (size_t)n < room ? (size_t)n : room;
    memcpy(buf + *used, chunk, kept);
    *used += kept;
    buf[*used] = '\0';
    return 0;
}

static inline long long in_child_now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Runs body() in a child, which exits with body()'s result. One that has
 * not ended within IN_CHILD_SECONDS is killed: status -1, and its standard
 * error says so. */
static inline struct outcome in_child(int (*body)(void)) {
    struct outcome o;
    memset(&o, 0, sizeof o);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        o.status = -1;
        return o;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        int rc = body();
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        o.status = -1;
        return o;
    }
    size_t out_used = 0, err_used = 0;
    const long long give_up = in_child_now_ms() + IN_CHILD_SECONDS * 1000LL;
    int timed_out = 0;
    while (out[0] >= 0 || err[0] >= 0) {
        const long long left = give_up - in_child_now_ms();
        if (left <= 0) {
            timed_out = 1;
            break;
        }
        struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(p, 2, (int)left) <= 0) {
            continue;
        }
        if (p[0].revents != 0) {
            take(&out[0], o.out, sizeof o.out, &out_used);
        }
        if (p[1].revents != 0) {
            take(&err[0], o.err, sizeof o.err, &err_used);
        }
    }
    int status = 0;
    if (timed_out) {
        kill(pid, SIGKILL);
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int i = 0; i < 2; ++i) {
        const int fd = i == 0 ? out[0] : err[0];
        if (fd >= 0) {
            close(fd);
        }
    }
    if (timed_out) {
        char said[sizeof o.err];
        memcpy(said, o.err, sizeof said);
        snprintf(o.err, sizeof o.err,
                 "did not end within %d s, and was killed (it had said: %.900s)", IN_CHILD_SECONDS,
                 said);
        o.status = -1;
        return o;
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

static inline unsigned lines_in(const char* text) {
    unsigned n = 0;
    for (; *text; ++text) {
        n += *text == '\n';
    }
    return n;
}

#endif
