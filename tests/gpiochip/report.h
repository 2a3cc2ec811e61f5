/* SPDX-License-Identifier: MIT */
/* How the guests' checks report, one line a check, for the host to count:
 * "ok - NAME" or "not ok - NAME: WHY". */
#ifndef DEVCONFIG_TESTS_REPORT_H
#define DEVCONFIG_TESTS_REPORT_H

#include <stdarg.h>
#include <stdio.h>

static int failures;

__attribute__((format(printf, 3, 4))) static inline void check(int ok, const char* name,
                                                               const char* why, ...) {
    if (ok) {
        printf("ok - %s\n", name);
    } else {
        char text[1024];
        va_list args;
        va_start(args, why);
        vsnprintf(text, sizeof text, why, args);
        va_end(args);
        printf("not ok - %s: %s\n", name, text);
        ++failures;
    }
    fflush(stdout);
}

#endif
