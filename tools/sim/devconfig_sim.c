/*
 * SPDX-License-Identifier: MIT
 *
 * devconfig-sim: runs a program, unchanged, on the simulated board. The
 * program's loader finds the simulated board's libdevconfig.so.1 first
 * (its folder is put in front of LD_LIBRARY_PATH), the Python binding loads
 * that same file (DEVCONFIG_LIBRARY), and --vcd / --setup-result become the
 * board's SIMBOARD_VCD / SIMBOARD_SETUP_RESULT.
 *
 * The runner replaces itself with the program (exec): the program keeps
 * the runner's process, so its exit status, its death by a signal, and the
 * signals sent to it (Ctrl-C, a service manager's SIGTERM) are exactly as
 * without the runner. To say when the program never loaded the board, a
 * small watcher process is left behind, not a child of the program (so the
 * program's own waits never see it): it holds one end of a socket pair,
 * the program the other, and the board sends one byte on it when it is
 * loaded (SIMBOARD_RUNNER_FD). End of stream with no byte means the program
 * and everything it started ended without loading the board: the watcher
 * says so in one line and goes.
 *
 * Exit status: the program's; 125 for the runner's own errors, 126 for a
 * program that cannot be run, 127 for one that is not there (as env(1)).
 */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef DEVCONFIG_VERSION
#error "DEVCONFIG_VERSION must be defined by the build"
#endif
/* The simulated board's folder, from the folder the runner is in. */
#ifndef DEVCONFIG_SIM_LIBRARY_FROM_RUNNER
#error "DEVCONFIG_SIM_LIBRARY_FROM_RUNNER must be defined by the build"
#endif

enum { kRunnerFailed = 125, kCannotRun = 126, kNotFound = 127 };

static const char kLibrary[] = "libdevconfig.so.1";

static const char kUsage[] =
    "Usage: devconfig-sim [--vcd FILE] [--setup-result N] [--] PROGRAM [ARGS...]\n"
    "Runs PROGRAM, unchanged, on the simulated board: a C or C++ program linked against\n"
    "libdevconfig.so.1, or a Python program using the devconfig binding.\n"
    "\n"
    "  --vcd FILE         capture every line change of the run to FILE (VCD), as\n"
    "                     SIMBOARD_VCD=FILE does; a relative FILE is from the current folder\n"
    "  --setup-result N   what the board's set-up returns (a whole number), or \"exit\" to\n"
    "                     end the program as wiringPi does on a machine that is not a Pi;\n"
    "                     as SIMBOARD_SETUP_RESULT=N does\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "The program's own SIMBOARD_* settings pass through; an option given here wins\n"
    "over the same setting in the environment. LD_LIBRARY_PATH gets the simulated\n"
    "board's folder in front (the rest is kept), and DEVCONFIG_LIBRARY names the\n"
    "simulated board's library, for Python.\n"
    "\n"
    "The program replaces the runner: its exit status and the signals sent to it are\n"
    "its own. A setuid or setgid program is refused (the loader ignores LD_LIBRARY_PATH\n"
    "for it, so it would run on the real board). A program that ends without loading\n"
    "the simulated board gets one line saying so on standard error.\n"
    "\n"
    "Exit status: the program's; 125 for a usage error or a broken installation, 126\n"
    "when PROGRAM cannot be run, 127 when it is not found.\n";

static int usage_error(const char* what) {
    fprintf(stderr, "devconfig-sim: %s\nTry 'devconfig-sim --help'.\n", what);
    return kRunnerFailed;
}

/* A copy of "a/b" (a bounded path), or 0 when it is too long. */
static int join(char* out, size_t size, const char* a, const char* b) {
    const int n = snprintf(out, size, "%s/%s", a, b);
    return n > 0 && (size_t)n < size;
}

/* The simulated board's folder, from where this program is. */
static int library_folder(char* out, size_t size) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "devconfig-sim: cannot tell where it is installed (/proc/self/exe): %s\n",
                strerror(errno));
        return 0;
    }
    self[n] = '\0';
    char* slash = strrchr(self, '/');
    if (slash == NULL) {
        return 0;
    }
    *slash = '\0';
    char joined[PATH_MAX];
    char library[PATH_MAX];
    if (!join(joined, sizeof joined, self, DEVCONFIG_SIM_LIBRARY_FROM_RUNNER) ||
        realpath(joined, out) == NULL || strlen(out) >= size ||
        !join(library, sizeof library, out, kLibrary) || access(library, R_OK) != 0) {
        fprintf(stderr,
                "devconfig-sim: the simulated board's %s is not in %s: the installation is "
                "broken (reinstall the devconfig-simboard package)\n",
                kLibrary, joined);
        return 0;
    }
    return 1;
}

/* Where PROGRAM is, as execvp would find it; 0 with errno when it is not. */
static int find_program(const char* name, char* out, size_t size) {
    if (strchr(name, '/') != NULL) {
        const int n = snprintf(out, size, "%s", name);
        if (n < 0 || (size_t)n >= size) {
            errno = ENAMETOOLONG;
            return 0;
        }
        return access(out, F_OK) == 0;
    }
    const char* path = getenv("PATH");
    if (path == NULL) {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    int denied = 0;
    for (const char* at = path;; ++at) {
        const char* end = strchrnul(at, ':');
        const int length = (int)(end - at);
        const int n = length == 0 ? snprintf(out, size, "%s", name)
                                  : snprintf(out, size, "%.*s/%s", length, at, name);
        struct stat st;
        if (n > 0 && (size_t)n < size && stat(out, &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (access(out, X_OK) == 0) {
                return 1;
            }
            denied = 1;
        }
        if (*end == '\0') {
            break;
        }
        at = end;
    }
    errno = denied ? EACCES : ENOENT;
    return 0;
}

/* Whether the loader runs PROGRAM in its secure mode, where it ignores
 * LD_LIBRARY_PATH: setuid, setgid, or file capabilities. */
static const char* raised_privileges(const struct stat* st, const char* path) {
    if (st->st_mode & S_ISUID) {
        return "setuid";
    }
    if ((st->st_mode & S_ISGID) && (st->st_mode & S_IXGRP)) {
        return "setgid";
    }
    if (getxattr(path, "security.capability", NULL, 0) >= 0) {
        return "given file capabilities";
    }
    return NULL;
}

/* The watcher: waits for the board's byte or the end of the stream. */
static void watch(int socket_end, const char* program) {
    /* The terminal's signals are the program's to act on. */
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    /* Hold no folder, nor the program's input and output. */
    if (chdir("/") != 0) {
        /* Nothing held that matters. */
    }
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    char byte;
    ssize_t n;
    do {
        n = read(socket_end, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        fprintf(stderr,
                "devconfig-sim: %s ended without loading the simulated board: it ran on no "
                "board (is it linked against libdevconfig.so.1, or a Python program using "
                "devconfig?)\n",
                program);
    }
    _exit(0);
}

/* Starts the watcher, detached from this process (which becomes the
 * program), and sets SIMBOARD_RUNNER_FD to the program's end. */
static int start_watcher(const char* program, int* program_end) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        fprintf(stderr, "devconfig-sim: socketpair: %s\n", strerror(errno));
        return 0;
    }
    struct stat st;
    if (fstat(ends[1], &st) != 0) {
        fprintf(stderr, "devconfig-sim: fstat: %s\n", strerror(errno));
        return 0;
    }
    char mark[80];
    snprintf(mark, sizeof mark, "%d:%llu:%llu", ends[1], (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino);
    const pid_t middle = fork();
    if (middle < 0) {
        fprintf(stderr, "devconfig-sim: fork: %s\n", strerror(errno));
        return 0;
    }
    if (middle == 0) {
        close(ends[1]);
        const pid_t watcher = fork();
        if (watcher == 0) {
            watch(ends[0], program);
        }
        _exit(watcher < 0 ? 1 : 0);
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "devconfig-sim: could not start its watcher\n");
        return 0;
    }
    /* The program's end survives exec. */
    const int flags = fcntl(ends[1], F_GETFD);
    if (flags < 0 || fcntl(ends[1], F_SETFD, flags & ~FD_CLOEXEC) != 0 ||
        setenv("SIMBOARD_RUNNER_FD", mark, 1) != 0) {
        fprintf(stderr, "devconfig-sim: cannot hand the watcher's socket on: %s\n",
                strerror(errno));
        return 0;
    }
    *program_end = ends[1];
    return 1;
}

static int valid_setup_result(const char* text) {
    if (strcasecmp(text, "exit") == 0) {
        return 1;
    }
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

int main(int argc, char** argv) {
    const char* vcd = NULL;
    const char* setup_result = NULL;
    int at = 1;
    for (; at < argc; ++at) {
        const char* arg = argv[at];
        if (strcmp(arg, "--") == 0) {
            ++at;
            break;
        }
        if (strcmp(arg, "--help") == 0) {
            fputs(kUsage, stdout);
            return fflush(stdout) == 0 ? 0 : kRunnerFailed;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("devconfig-sim %s\n", DEVCONFIG_VERSION);
            return fflush(stdout) == 0 ? 0 : kRunnerFailed;
        }
        const char** value = strcmp(arg, "--vcd") == 0            ? &vcd
                             : strcmp(arg, "--setup-result") == 0 ? &setup_result
                                                                  : NULL;
        const char* inline_value = NULL;
        if (value == NULL && strncmp(arg, "--vcd=", 6) == 0) {
            value = &vcd;
            inline_value = arg + 6;
        } else if (value == NULL && strncmp(arg, "--setup-result=", 15) == 0) {
            value = &setup_result;
            inline_value = arg + 15;
        }
        if (value != NULL) {
            if (inline_value == NULL && at + 1 >= argc) {
                char text[64];
                snprintf(text, sizeof text, "%s needs a value", arg);
                return usage_error(text);
            }
            *value = inline_value != NULL ? inline_value : argv[++at];
            continue;
        }
        if (arg[0] == '-' && arg[1] != '\0') {
            char text[160];
            snprintf(text, sizeof text, "unknown option '%.100s' (the program follows '--')", arg);
            return usage_error(text);
        }
        break;
    }
    if (at >= argc) {
        return usage_error("no program to run");
    }
    if (vcd != NULL && *vcd == '\0') {
        return usage_error("--vcd needs a file name");
    }
    if (setup_result != NULL && !valid_setup_result(setup_result)) {
        return usage_error("--setup-result takes a whole number or \"exit\"");
    }
    const char* program = argv[at];

    char folder[PATH_MAX];
    if (!library_folder(folder, sizeof folder)) {
        return kRunnerFailed;
    }
    char path[PATH_MAX];
    if (!find_program(program, path, sizeof path)) {
        const int error = errno;
        fprintf(stderr, "devconfig-sim: %s: %s\n", program,
                error == ENOENT ? "not found (no such file, and not in PATH)" : strerror(error));
        return error == ENOENT ? kNotFound : kCannotRun;
    }
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode) || access(path, X_OK) != 0) {
        fprintf(stderr, "devconfig-sim: %s: cannot be run: %s\n", program,
                S_ISDIR(st.st_mode) ? "it is a folder" : strerror(errno));
        return kCannotRun;
    }
    const char* raised = raised_privileges(&st, path);
    if (raised != NULL) {
        fprintf(stderr,
                "devconfig-sim: %s is %s: the loader ignores LD_LIBRARY_PATH for it, so it "
                "would run on the real board; run a copy without that (cp, then run the "
                "copy)\n",
                program, raised);
        return kCannotRun;
    }

    char library[PATH_MAX];
    if (!join(library, sizeof library, folder, kLibrary)) {
        return kRunnerFailed;
    }
    const char* old = getenv("LD_LIBRARY_PATH");
    char* search = NULL;
    if (asprintf(&search, "%s%s%s", folder, old != NULL && *old ? ":" : "",
                 old != NULL ? old : "") < 0 ||
        setenv("LD_LIBRARY_PATH", search, 1) != 0 || setenv("DEVCONFIG_LIBRARY", library, 1) != 0 ||
        (vcd != NULL && setenv("SIMBOARD_VCD", vcd, 1) != 0) ||
        (setup_result != NULL && setenv("SIMBOARD_SETUP_RESULT", setup_result, 1) != 0)) {
        fprintf(stderr, "devconfig-sim: cannot set the environment: %s\n", strerror(errno));
        return kRunnerFailed;
    }
    free(search);

    int program_end = -1;
    if (!start_watcher(program, &program_end)) {
        return kRunnerFailed;
    }
    execv(path, argv + at);
    const int error = errno;
    /* Any byte tells the watcher to go quietly: this line says it all. */
    (void)send(program_end, "x", 1, MSG_NOSIGNAL);
    fprintf(stderr, "devconfig-sim: %s: cannot be run: %s\n", program, strerror(error));
    return error == ENOENT ? kNotFound : kCannotRun;
}
