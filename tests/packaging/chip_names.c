/*
 * SPDX-License-Identifier: MIT
 *
 * The character-device layer on this machine's own kernel, which needs no
 * GPIO chip for this: what DEVCONFIG_GPIOCHIP names, when no chip is it. A
 * name with a slash is a path, and one that does not exist is reported
 * missing with the system's reason (as /dev/gpiochip0 is on a kernel
 * without that chip); a name without one is a label no chip has. The
 * bring-up fails either way, and touches nothing. A misspelt setting
 * beside it is named first, with the one it was likely meant to be.
 */
#define _GNU_SOURCE
#include <DEV_Config.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../gpiochip/in_child.h"

static const char kFailed[] = "set wiringPi lib failed\t!!! \r\n";

static int bring_up(void) { return DEV_ModuleInit(); }

int main(void) {
    const char* tmp = getenv("TMPDIR");
    char folder[256];
    snprintf(folder, sizeof folder, "%s/chip-names-XXXXXX",
             tmp != NULL && tmp[0] == '/' ? tmp : "/tmp");
    if (mkdtemp(folder) == NULL) {
        perror(folder);
        return 1;
    }
    char missing[320];
    snprintf(missing, sizeof missing, "%s/gpiochip0", folder);
    char missing_says[512];
    snprintf(missing_says, sizeof missing_says,
             "devconfig: cannot use %s (DEVCONFIG_GPIOCHIP) as a GPIO chip: No such file or "
             "directory\n",
             missing);

    const struct {
        const char* named;
        const char* says; /* the start of the one line on standard error */
    } cases[] = {
        {missing, missing_says},
        {"/dev/null/gpiochip0",
         "devconfig: cannot use /dev/null/gpiochip0 (DEVCONFIG_GPIOCHIP) as a "
         "GPIO chip: Not a directory\n"},
        {"devconfig-no-such-label",
         "devconfig: no GPIO chip labelled \"devconfig-no-such-label\" (DEVCONFIG_GPIOCHIP) "},
    };

    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        setenv("DEVCONFIG_GPIOCHIP", cases[i].named, 1);
        const struct outcome o = in_child(bring_up);
        const int ok = o.status == 1 && strcmp(o.out, kFailed) == 0 && lines_in(o.err) == 1 &&
                       strncmp(o.err, cases[i].says, strlen(cases[i].says)) == 0;
        printf("%s: %s\n  DEV_ModuleInit returned %d, stdout \"%s\", stderr \"%s\"\n",
               ok ? "ok" : "FAILED", cases[i].named, o.status, o.out, o.err);
        if (!ok) {
            printf("  want 1, \"%s\" and one line starting \"%s\"\n", kFailed, cases[i].says);
            failed = 1;
        }
    }

    /* A misspelt setting beside it: one line first, naming the one meant. */
    static const char kMisspelt[] =
        "devconfig: DEVCONFIG_GPIOCHP is not a setting this library reads, and is ignored; did "
        "you mean DEVCONFIG_GPIOCHIP?\n";
    setenv("DEVCONFIG_GPIOCHIP", missing, 1);
    setenv("DEVCONFIG_GPIOCHP", "gpiochip0", 1);
    const struct outcome o = in_child(bring_up);
    unsetenv("DEVCONFIG_GPIOCHP");
    const int ok = o.status == 1 && lines_in(o.err) == 2 &&
                   strncmp(o.err, kMisspelt, strlen(kMisspelt)) == 0 &&
                   strncmp(o.err + strlen(kMisspelt), missing_says, strlen(missing_says)) == 0;
    printf("%s: DEVCONFIG_GPIOCHP beside DEVCONFIG_GPIOCHIP\n  stderr \"%s\"\n",
           ok ? "ok" : "FAILED", o.err);
    if (!ok) {
        printf("  want \"%s%s\"\n", kMisspelt, missing_says);
        failed = 1;
    }
    rmdir(folder);
    return failed;
}
