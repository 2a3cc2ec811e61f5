/* SPDX-License-Identifier: MIT */
/* Runs a piece of a check in a forked child with its standard output and
 * error captured, so a bring-up that ends the process, or prints, is seen
 * whole by the check: what the guests' checks and the host's check of a
 * device that is not a GPIO chip share. */
#ifndef DEVCONFIG_TESTS_IN_CHILD_H
#define DEVCONFIG_TESTS_IN_CHILD_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

struct outcome {
    int status; /* exit status, or 128 + signal */
    char out[512];
    char err[1024];
};

/* Reads the descriptor to its end (or the buffer's), then closes it. */
static inline void slurp(int fd, char* buf, size_t size) {
    size_t used = 0;
    ssize_t n;
    while (used < size - 1 && (n = read(fd, buf + used, size - 1 - used)) > 0) {
        used += (size_t)n;
    }
    buf[used] = '\0';
    close(fd);
}

/* Runs body() in a child, which exits with body()'s result. */
static inline struct outcome in_child(int (*body)(void)) {
    struct outcome o;
    memset(&o, 0, sizeof o);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        o.status = -1;
        return o;
    }
    fflush(stdout);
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
    slurp(out[0], o.out, sizeof o.out);
    slurp(err[0], o.err, sizeof o.err);
    int status = 0;
    waitpid(pid, &status, 0);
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
