/* SPDX-License-Identifier: MIT */
/* A program for devconfig-sim's tests, linked against libdevconfig as a
 * user's is. What it does is its first argument:
 *   exit N        brings the module up and down, then exits with status N
 *   env           prints what the runner hands it: the variables, and how
 *                 many descriptors above standard error it holds
 *   wait-child    says what waiting for any child gives (it has none)
 *   interrupt     says "ready" once its SIGINT handler is in place, then
 *                 waits; on SIGINT it says so and exits with status 42
 *   pause         says "ready", then waits for whatever ends it */
#define _POSIX_C_SOURCE 200809L

#include <DEV_Config.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    interrupted = 1;
}

static void show(const char* name) {
    const char* value = getenv(name);
    printf("%s=%s\n", name, value != NULL ? value : "(unset)");
}

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "exit") == 0 && argc > 2) {
        if (DEV_ModuleInit() != 0) {
            return 99;
        }
        DEV_ModuleExit();
        return atoi(argv[2]);
    }
    if (strcmp(what, "env") == 0) {
        show("LD_LIBRARY_PATH");
        show("DEVCONFIG_LIBRARY");
        show("SIMBOARD_VCD");
        show("SIMBOARD_SETUP_RESULT");
        show("SIMBOARD_RUNNER_FD");
        int extra = 0;
        DIR* fds = opendir("/proc/self/fd");
        if (fds != NULL) {
            for (struct dirent* entry; (entry = readdir(fds)) != NULL;) {
                const int fd = atoi(entry->d_name);
                extra += entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds);
            }
            closedir(fds);
        }
        printf("descriptors above 2: %d\n", extra);
        return 0;
    }
    if (strcmp(what, "wait-child") == 0) {
        const pid_t waited = wait(NULL);
        printf("wait: %ld %s\n", (long)waited, waited < 0 ? strerror(errno) : "a child");
        return 0;
    }
    if (strcmp(what, "interrupt") == 0 || strcmp(what, "pause") == 0) {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigset_t before;
        sigprocmask(SIG_BLOCK, &interrupt, &before);
        if (strcmp(what, "interrupt") == 0) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = on_interrupt;
            sigaction(SIGINT, &action, NULL);
        }
        printf("ready\n");
        fflush(stdout);
        while (!interrupted) {
            sigsuspend(&before);
        }
        printf("got SIGINT\n");
        return 42;
    }
    fprintf(stderr, "sim_probe: what?\n");
    return 2;
}
