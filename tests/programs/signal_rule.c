/*
 * SPDX-License-Identifier: MIT
 *
 * A program that takes signals as real programs do, for the board's
 * signal rule: a handler installed by sigaction(), by signal() or by the
 * raw rt_sigaction system call makes board calls while the main loop sends
 * SPI bytes. It is built twice: linked as pkg-config says (-ldevconfig
 * only: the board comes in behind libc, as a dependency of the library),
 * and loading the library with dlopen(), as Python's ctypes does. It
 * reaches the board's own calls through the dynamic linker either way.
 *
 *   signal_rule table HOW CAPTURE RECORD [VCD]
 *       HOW is sigaction, signal or rt_sigaction; CAPTURE is none, env
 *       (SIMBOARD_VCD, set by the caller) or call (simboard_capture(VCD)).
 *       Prints "handled N, bytes N, bad N, dropped N" and writes the
 *       board's record of changes to RECORD ("time line level" a line).
 *   signal_rule thread-exit exit|cancel VCD RECORD
 *       Threads that send bytes or write a line, each ended between two
 *       calls by a SIGUSR1
 *       handler that calls pthread_exit(), or that acts on a deferred
 *       cancel; the board goes on. Prints "ended N".
 *   signal_rule cancel-in-pause VCD RECORD
 *       With the recorder stopped by the caller once "capturing" is
 *       printed (and "go" sent back), a thread fills the ring and pauses
 *       for room; a second one is cancelled as it enters a call with the
 *       ring full. Prints "joined", after which the caller lets the
 *       recorder go; then the board must answer.
 *   signal_rule fork-in-hold
 *       A fork inside a hold; each side makes board calls and takes a
 *       signal after its hold.
 *   signal_rule fork-pending (the dlopen() build)
 *       SIGUSR1 made pending while the board is held across a fork (from
 *       a fork handler that runs after the board's); its handler makes a
 *       board call.
 *   signal_rule nesting
 *       Holds three deep; a signal sent inside is taken at the outermost
 *       end only.
 *   signal_rule delay-in-hold
 *       A thread waits in DEV_Delay_ms inside its hold until another
 *       thread's board call has gone through.
 *
 * Every wait is bounded: alarm() ends a program that hangs, by SIGALRM.
 */
#define _GNU_SOURCE
#include "DEV_Config.h"

#include <simboard/simboard.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static struct {
    int (*init)(void);
    void (*write)(uint16_t, uint8_t);
    uint8_t (*read)(uint16_t);
    void (*send)(uint8_t);
    void (*delay_ms)(uint32_t);
    int (*capture)(const char*);
    int (*capture_finish)(void);
    size_t (*change_count)(void);
    int (*change_at)(size_t, simboard_change*);
    uint64_t (*changes_dropped)(void);
    void (*hold_begin)(void);
    void (*hold_end)(void);
} board;

static void* found(void* from, const char* name) {
    void* f = dlsym(from, name);
    if (f == NULL) {
        fprintf(stderr, "signal_rule: no %s: %s\n", name, dlerror());
        exit(2);
    }
    return f;
}

#define FIND(field, name) *(void**)&board.field = found(from, name)

static void load_board(void) {
#ifdef SIGNAL_RULE_LIBRARY
    void* from = dlopen(SIGNAL_RULE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (from == NULL) {
        fprintf(stderr, "signal_rule: %s\n", dlerror());
        exit(2);
    }
    FIND(init, "DEV_ModuleInit");
    FIND(write, "DEV_Digital_Write");
    FIND(read, "DEV_Digital_Read");
    FIND(send, "DEV_SPI_WriteByte");
    FIND(delay_ms, "DEV_Delay_ms");
#else
    void* from = RTLD_DEFAULT;
    board.init = DEV_ModuleInit;
    board.write = DEV_Digital_Write;
    board.read = DEV_Digital_Read;
    board.send = DEV_SPI_WriteByte;
    board.delay_ms = DEV_Delay_ms;
#endif
    FIND(capture, "simboard_capture");
    FIND(capture_finish, "simboard_capture_finish");
    FIND(change_count, "simboard_change_count");
    FIND(change_at, "simboard_change_at");
    FIND(changes_dropped, "simboard_changes_dropped");
    FIND(hold_begin, "simboard_hold_begin");
    FIND(hold_end, "simboard_hold_end");
}

enum { kLine = 23 }; /* an output of the pin map, not the link's */

static atomic_int g_handled;
static atomic_int g_bad;
static atomic_int g_level;

/* Toggles GPIO 23 and reads it back: two board calls. */
static void board_calls(int sig) {
    (void)sig;
    const int level = atomic_load(&g_level) ^ 1;
    atomic_store(&g_level, level);
    board.write(kLine, (uint8_t)level);
    if (board.read(kLine) != level) {
        atomic_fetch_add(&g_bad, 1);
    }
    atomic_fetch_add(&g_handled, 1);
}

/* The kernel's own sigaction, as the rt_sigaction system call takes it. */
struct kernel_action {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)(void);
    unsigned long mask[64 / (8 * sizeof(unsigned long))];
};

static void install(const char* how, int sig, void (*handler)(int)) {
    if (strcmp(how, "signal") == 0) {
        signal(sig, handler);
        return;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (strcmp(how, "sigaction") == 0) {
        sigaction(sig, &sa, NULL);
        return;
    }
    /* Raw: the return from the handler is libc's, which its own sigaction
     * names to the kernel (SA_RESTORER where the machine has one): read it
     * back from a signal libc installed, then install past libc. */
    sigaction(SIGWINCH, &sa, NULL);
    struct kernel_action k;
    memset(&k, 0, sizeof k);
    syscall(SYS_rt_sigaction, SIGWINCH, NULL, &k, sizeof k.mask);
    signal(SIGWINCH, SIG_DFL);
    k.handler = handler;
    memset(k.mask, 0, sizeof k.mask);
    if (syscall(SYS_rt_sigaction, sig, &k, NULL, sizeof k.mask) != 0) {
        perror("signal_rule: rt_sigaction");
        exit(2);
    }
}

static void write_record(const char* path) {
    FILE* out = fopen(path, "w");
    if (out == NULL) {
        perror(path);
        exit(2);
    }
    const size_t n = board.change_count();
    for (size_t i = 0; i < n; ++i) {
        simboard_change c;
        board.change_at(i, &c);
        fprintf(out, "%llu %d %d\n", (unsigned long long)c.time_ns, (int)c.line, (int)c.level);
    }
    fclose(out);
}

static void start_capture(const char* path) {
    if (board.capture(path) != SIMBOARD_OK) {
        fprintf(stderr, "signal_rule: no capture at %s\n", path);
        exit(2);
    }
}

static void finish_capture(void) {
    const int status = board.capture_finish();
    if (status != SIMBOARD_OK) {
        fprintf(stderr, "signal_rule: the capture ended with %d\n", status);
        exit(2);
    }
}

/* ---- table ---------------------------------------------------------------- */

enum { kSignals = 1000, kMostBytes = 12000 };

static pthread_t g_main;
static atomic_int g_bytes;
static atomic_int g_sender_done;

/* Each signal once the main loop has sent a byte since the last was
 * handled: most land while a byte holds the board. */
static void* sender(void* unused) {
    (void)unused;
    for (int i = 0; i < kSignals; ++i) {
        const int bytes = atomic_load(&g_bytes);
        while (atomic_load(&g_bytes) == bytes) {
            sched_yield();
        }
        pthread_kill(g_main, SIGUSR1);
        while (atomic_load(&g_handled) <= i) {
            sched_yield();
        }
    }
    atomic_store(&g_sender_done, 1);
    return NULL;
}

static int table(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    const char* how = argv[2];
    const int by_call = strcmp(argv[3], "call") == 0;
    if (board.init() != 0) {
        return 2;
    }
    if (by_call) {
        start_capture(argv[5]);
    }
    install(how, SIGUSR1, board_calls);
    g_main = pthread_self();
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_t t;
    /* The sender blocks SIGUSR1 (it inherits this mask): only the main
     * thread takes it. */
    pthread_sigmask(SIG_BLOCK, &usr1, NULL);
    pthread_create(&t, NULL, sender, NULL);
    pthread_sigmask(SIG_UNBLOCK, &usr1, NULL);
    uint8_t value = 0;
    while (!atomic_load(&g_sender_done) && atomic_load(&g_bytes) < kMostBytes) {
        board.send(value++);
        atomic_fetch_add(&g_bytes, 1);
    }
    if (!atomic_load(&g_sender_done)) {
        /* The main loop ran out of bytes first: let the sender finish. */
        while (!atomic_load(&g_sender_done)) {
            atomic_fetch_add(&g_bytes, 1);
            sched_yield();
        }
    }
    pthread_join(t, NULL);
    if (by_call) {
        finish_capture();
    }
    write_record(argv[4]);
    printf("handled %d, bytes %d, bad %d, dropped %llu\n", atomic_load(&g_handled),
           atomic_load(&g_bytes), atomic_load(&g_bad), (unsigned long long)board.changes_dropped());
    return 0;
}

/* ---- thread-exit ------------------------------------------------------- */

static atomic_int g_worker_bytes;
static int g_by_cancel;

static void end_thread(int sig) {
    (void)sig;
    board_calls(sig);
    if (g_by_cancel) {
        pthread_testcancel(); /* the cancel sent before the signal acts here */
    }
    pthread_exit(NULL);
}

/* Bytes (a signal lands in a byte's hold, taken at its end), or lone
 * writes (one lands in a call, taken as the call gives the mask back). */
static void* byte_sender(void* bytes) {
    uint8_t value = 0;
    for (;;) {
        if (bytes != NULL) {
            board.send(value++);
        } else {
            board.write(6, (uint8_t)(++value & 1));
        }
        atomic_fetch_add(&g_worker_bytes, 1);
    }
    return NULL;
}

static int thread_exit(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    g_by_cancel = strcmp(argv[2], "cancel") == 0;
    if (board.init() != 0) {
        return 2;
    }
    start_capture(argv[3]);
    install("sigaction", SIGUSR1, end_thread);
    enum { kThreads = 200 };
    for (int i = 0; i < kThreads; ++i) {
        atomic_store(&g_worker_bytes, 0);
        pthread_t t;
        pthread_create(&t, NULL, byte_sender, i % 2 == 0 ? &t : NULL);
        while (atomic_load(&g_worker_bytes) < 1 + i % 3) {
            sched_yield();
        }
        if (g_by_cancel) {
            /* Its sends are no cancellation points: the cancel waits. */
            pthread_cancel(t);
        }
        pthread_kill(t, SIGUSR1);
        pthread_join(t, NULL);
        board.send((uint8_t)i); /* the board answers the next caller */
    }
    finish_capture();
    write_record(argv[4]);
    printf("ended %d, handled %d, bad %d, dropped %llu\n", kThreads, atomic_load(&g_handled),
           atomic_load(&g_bad), (unsigned long long)board.changes_dropped());
    return 0;
}

/* ---- cancel-in-pause --------------------------------------------------- */

static atomic_int g_filler_calls;
static atomic_int g_filler_tid;
static atomic_int g_stop;
static atomic_int g_enter;

static void* filler(void* unused) {
    (void)unused;
    atomic_store(&g_filler_tid, (int)syscall(SYS_gettid));
    int level = 0;
    while (!atomic_load(&g_stop)) {
        board.write(kLine, (uint8_t)(level ^= 1));
        atomic_fetch_add(&g_filler_calls, 1);
    }
    return NULL;
}

static void* entrant(void* unused) {
    (void)unused;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
    while (!atomic_load(&g_enter)) {
        sched_yield();
    }
    /* Cancelled already: it enters a call with a full ring, cancellable. */
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
    board.write(22, 1);
    board.write(22, 0);
    return NULL;
}

static unsigned long voluntary_switches(int tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
    FILE* in = fopen(path, "r");
    unsigned long n = 0;
    char line[256];
    while (in != NULL && fgets(line, sizeof line, in) != NULL) {
        if (sscanf(line, "voluntary_ctxt_switches: %lu", &n) == 1) {
            break;
        }
    }
    if (in != NULL) {
        fclose(in);
    }
    return n;
}

static int cancel_in_pause(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    if (board.init() != 0) {
        return 2;
    }
    start_capture(argv[2]);
    printf("capturing\n");
    fflush(stdout);
    char go[16];
    if (fgets(go, sizeof go, stdin) == NULL) {
        return 2;
    }
    pthread_t f;
    pthread_t e;
    pthread_create(&f, NULL, filler, NULL);
    pthread_create(&e, NULL, entrant, NULL);
    while (atomic_load(&g_filler_tid) == 0) {
        sched_yield();
    }
    /* Pausing for room: it goes to sleep again and again (each pause is a
     * voluntary switch), its calls no longer returning. */
    for (;;) {
        const int calls = atomic_load(&g_filler_calls);
        const unsigned long before = voluntary_switches(atomic_load(&g_filler_tid));
        while (voluntary_switches(atomic_load(&g_filler_tid)) < before + 50) {
            sched_yield();
        }
        if (atomic_load(&g_filler_calls) == calls) {
            break;
        }
    }
    pthread_cancel(e);
    atomic_store(&g_enter, 1);
    pthread_join(e, NULL);
    printf("joined\n");
    fflush(stdout);
    atomic_store(&g_stop, 1);
    pthread_join(f, NULL);
    board.write(kLine, 0); /* the lock is free: the board answers */
    finish_capture();
    write_record(argv[3]);
    printf("answered, dropped %llu\n", (unsigned long long)board.changes_dropped());
    return 0;
}

/* ---- fork-in-hold, fork-pending, nesting ------------------------------- */

static int usr1_blocked(void) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, NULL, &now);
    return sigismember(&now, SIGUSR1);
}

/* After its hold, a side makes calls and takes a signal. */
static int side_after_hold(void) {
    if (usr1_blocked()) {
        fprintf(stderr, "signal_rule: %d: SIGUSR1 still blocked after the hold\n", getpid());
        return 3;
    }
    const int before = atomic_load(&g_handled);
    raise(SIGUSR1);
    board.write(kLine, 1);
    if (atomic_load(&g_handled) != before + 1 || atomic_load(&g_bad) != 0) {
        fprintf(stderr, "signal_rule: %d: the signal was not taken\n", getpid());
        return 3;
    }
    return 0;
}

static int fork_in_hold(void) {
    if (board.init() != 0) {
        return 2;
    }
    install("sigaction", SIGUSR1, board_calls);
    for (int round = 0; round < 20; ++round) {
        board.hold_begin();
        board.write(kLine, 0);
        const pid_t child = fork();
        if (child < 0) {
            return 2;
        }
        board.write(kLine, child == 0 ? 1 : 0); /* inside the hold, either side */
        board.hold_end();
        if (child == 0) {
            _exit(side_after_hold());
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "signal_rule: round %d: the child ended with %#x\n", round, status);
            return 3;
        }
        if (side_after_hold() != 0) {
            return 3;
        }
    }
    /* And a plain fork: the child starts with the mask its parent had. */
    const pid_t child = fork();
    if (child == 0) {
        _exit(side_after_hold());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "signal_rule: a plain fork's child ended with %#x\n", status);
        return 3;
    }
    printf("forked in holds\n");
    return 0;
}

#ifdef SIGNAL_RULE_LIBRARY
/* Registered before the board's (the library's load registers them, so
 * this is for the build that loads it by dlopen()): prepare handlers run
 * last registered first, so this runs after the board's, with the board
 * held and signals blocked, and the signal stays pending until the board's
 * parent handler gives them back. */
static void make_pending(void) { pthread_kill(pthread_self(), SIGUSR1); }
#endif

static int fork_pending(void) {
    if (board.init() != 0) {
        return 2;
    }
    install("sigaction", SIGUSR1, board_calls);
    for (int i = 0; i < 50; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    /* One taken in the parent each time; children end before theirs. */
    printf("handled %d of 50, bad %d\n", atomic_load(&g_handled), atomic_load(&g_bad));
    return atomic_load(&g_handled) == 50 && atomic_load(&g_bad) == 0 ? 0 : 3;
}

static int nesting(void) {
    if (board.init() != 0) {
        return 2;
    }
    install("sigaction", SIGUSR1, board_calls);
    board.hold_begin();
    board.hold_begin();
    board.hold_begin();
    raise(SIGUSR1);
    board.send(0xA5);
    const int inside = atomic_load(&g_handled);
    board.hold_end();
    const int two = atomic_load(&g_handled);
    board.hold_end();
    const int one = atomic_load(&g_handled);
    board.hold_end();
    const int none = atomic_load(&g_handled);
    board.hold_end(); /* one too many: nothing */
    board.write(kLine, 1);
    printf("taken at depth 3 %d, 2 %d, 1 %d, 0 %d, blocked after %d\n", inside, two, one, none,
           usr1_blocked());
    return 0;
}

/* The delay lets go of the hold: another thread's call goes through while
 * this one waits, a millisecond at a time, inside its hold. */
static atomic_int g_other_done;

static void* other_caller(void* unused) {
    (void)unused;
    board.write(kLine, 1);
    atomic_store(&g_other_done, 1);
    return NULL;
}

static int delay_in_hold(void) {
    if (board.init() != 0) {
        return 2;
    }
    board.hold_begin();
    pthread_t t;
    pthread_create(&t, NULL, other_caller, NULL);
    int waits = 0;
    while (!atomic_load(&g_other_done)) {
        board.delay_ms(1);
        ++waits;
    }
    board.write(kLine, 0);
    board.hold_end();
    pthread_join(t, NULL);
    printf("the other call went through a delay in a hold\n");
    return waits > 0 ? 0 : 3;
}

int main(int argc, char** argv) {
    alarm(60); /* a hang ends here, by SIGALRM, within the test's limit */
    const char* mode = argc > 1 ? argv[1] : "";
#ifdef SIGNAL_RULE_LIBRARY
    if (strcmp(mode, "fork-pending") == 0) {
        pthread_atfork(make_pending, NULL, NULL);
    }
#endif
    load_board();
    if (strcmp(mode, "table") == 0) {
        return table(argc, argv);
    }
    if (strcmp(mode, "thread-exit") == 0) {
        return thread_exit(argc, argv);
    }
    if (strcmp(mode, "cancel-in-pause") == 0) {
        return cancel_in_pause(argc, argv);
    }
    if (strcmp(mode, "fork-in-hold") == 0) {
        return fork_in_hold();
    }
    if (strcmp(mode, "fork-pending") == 0) {
        return fork_pending();
    }
    if (strcmp(mode, "nesting") == 0) {
        return nesting();
    }
    if (strcmp(mode, "delay-in-hold") == 0) {
        return delay_in_hold();
    }
    fprintf(stderr, "signal_rule: no mode %s\n", mode);
    return 2;
}
