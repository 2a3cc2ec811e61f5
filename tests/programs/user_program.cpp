// SPDX-License-Identifier: MIT
// Programs as users write them, one shape per first argument, to run on the
// simulated board with SIMBOARD_VCD set and be judged by exit status and
// capture:
//   atexit     DEV_ModuleExit registered with atexit before DEV_ModuleInit
//   chatty     the same, saying what it does on standard output and error
//   global     a global object whose destructor shuts the module down
//   sigint     runs until SIGINT, whose handler shuts down and calls exit(0)
//   spin       runs until killed
//   paced      as sigint, with a pause of a millisecond every 16 bytes
//              (a capture that grows by about half a megabyte a second)
//   threads    two threads driving a line each, 200000 writes apiece
//   fork       a child that drives line 17 and outlives its parent
//   fork-own   the same child, with a capture of its own at argv[2]
//   long       1200000 writes, more than the board's record keeps
//   last-edge  two mode-0 bytes with no select line, then the end
//   recording  a level changed while recording is off
//   chdir      changes directory before it ends
//   alarms     transfers (delay_loops 0) while a SIGALRM handler toggles
//              GPIO 18 and drives GPIO 17, which the transfers' loop drives
//              too; after 1000 alarms it prints how many alarms, the toggles
//              and the final levels
//   alarm-exit the same, with the handler of the 200th alarm shutting the
//              module down and calling exit(0)
//   fork-alarm a SIGALRM handler that forks (the child _exits) and waits for
//              the child, 50 times
//   nested     three handlers nested three deep (SIGALRM's interrupted by
//              SIGUSR1's, that by SIGUSR2's, each with an empty sa_mask),
//              which with the main loop write GPIO 26 with random levels
//              while a second thread sends the three signals, each once the
//              handler before it is running; once 1000 handlers have run
//              three deep and 2 s have passed (or the record is nearly
//              full, or 20 s have), it writes the
//              board's record of GPIO 26 to the file argv[2], one "time
//              level" a change, and prints how many ran three deep, the
//              line's level and the changes the record dropped
//   longjmp    transfers while a SIGALRM handler toggles GPIO 18 and leaves
//              by siglongjmp into the loop, 2000 times; then another thread
//              writes GPIO 22 low, and the program prints the toggles and that
//              the thread's call returned
//
// The alarms are one-shot, armed again only when the handler is done: the
// program always gets a full interval of its own between two handlers,
// however slow a fork or a call is on the machine it runs on, so no handler
// can starve the loop it is meant to interrupt. The board blocks signals
// during its calls, so an alarm that comes during one runs as it returns.
//   spawn      runs the program argv[2] as a child and ends with its status
//   exec       2000 writes, then replaces itself (exec, no fork) with this
//              program's atexit shape
//   daemon     closes every descriptor above 2, as daemons do, opens twelve
//              files of its own in the folder argv[2] and writes a line to
//              each, makes 100000 writes, and writes a last line to each
//   bigalloc   allocates 600 MB (what a capture must not take from it)
//   fill       says "running <pid>", waits for a line on standard input,
//              then makes 70000 writes to GPIO 17 (more than the capture's
//              ring holds), saying "64000 written" on the way
#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <ctime>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

struct ShutsDownAtExit {
    bool armed = false;
    ~ShutsDownAtExit() {
        if (armed) {
            DEV_ModuleExit();
            DEV_Digital_Write(17, 0);
        }
    }
};
ShutsDownAtExit g_global;

void on_sigint(int) {
    DEV_ModuleExit();
    std::exit(0);
}

constexpr int kAlarms = 1000;
constexpr int kExitAlarm = 200;
constexpr int kForks = 50;
volatile sig_atomic_t g_alarms;
volatile sig_atomic_t g_toggles;
volatile sig_atomic_t g_exit_at_alarm;
long g_interval_us;
long long g_handler_total_ns; // forks and their waits, in all

void arm_once() {
    const itimerval once{{0, 0}, {0, g_interval_us}};
    setitimer(ITIMER_REAL, &once, nullptr);
}

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void on_alarm(int) {
    DEV_Digital_Write(18, static_cast<uint8_t>(g_toggles & 1));
    g_toggles = g_toggles + 1;
    DEV_Digital_Write(17, 1);
    g_alarms = g_alarms + 1;
    if (g_exit_at_alarm != 0 && g_alarms == kExitAlarm) {
        DEV_ModuleExit();
        std::exit(0);
    }
    if (g_alarms < kAlarms) {
        arm_once();
    }
}

void on_alarm_fork(int) {
    (void)DEV_Digital_Read(5);
    const long long start = now_ns();
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    g_handler_total_ns += now_ns() - start;
    g_alarms = g_alarms + 1;
    if (g_alarms < kForks) {
        arm_once();
    }
}

void first_alarm_in(long microseconds, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    g_interval_us = microseconds;
    arm_once();
}

// Whether the alarms still come, for a loop that runs until it has had
// `wanted` of them: false, once it has said which signal never came, when
// SIGALRM has not come for 10 s (a signal left blocked, a timer never
// armed), so that the program fails instead of spinning on.
class AlarmsComing {
  public:
    explicit AlarmsComing(int wanted) : wanted_(wanted) {}
    bool operator()() {
        const int seen = g_alarms;
        if (seen != seen_) {
            seen_ = seen;
            since_ = now_ns();
        } else if (now_ns() - since_ > 10000000000LL) {
            std::fprintf(stderr, "SIGALRM never came: %d of %d alarms, then none for 10 s\n", seen,
                         wanted_);
            return false;
        }
        return true;
    }

  private:
    int wanted_;
    int seen_ = -1;
    long long since_ = 0;
};

void stop_alarms() {
    signal(SIGALRM, SIG_IGN);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
}

int level_of(int line) {
    simboard_line s{};
    simboard_line_state(line, &s);
    return s.level;
}

// ---- nested: handlers three deep --------------------------------------

constexpr int kDeepest = 3;
constexpr int kThreeDeepRuns = 1000;
constexpr int kNestedLine = 26;
constexpr size_t kMostNestedChanges = 400000; // the record keeps 524288
volatile sig_atomic_t g_depth;
volatile sig_atomic_t g_entered[kDeepest + 2]; // handlers that ran at each depth
volatile sig_atomic_t g_three_deep;
volatile unsigned g_seed = 0x9e3779b9u;
std::atomic<bool> g_stop_sending;
std::atomic<bool> g_sender_done;

uint8_t random_level() {
    unsigned x = g_seed; // handlers and the loop share it: a lost update is as random
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_seed = x;
    return static_cast<uint8_t>(x & 1);
}

// Busy for `ns` nanoseconds, making no call.
void spin_for(long long ns) {
    const long long until = now_ns() + ns;
    while (now_ns() < until) {
    }
}

// Any of the three signals: the depth it runs at is the order the sender
// sends them in. It writes until the handler one deeper has begun (its
// signal comes once this one is seen running), a hundred times at most,
// then waits for it without writing (a sender the machine is slow to run
// must not fill the record) and giving way, at most a fifth of a second.
void on_nested(int) {
    const int depth = g_depth + 1;
    g_depth = depth;
    g_entered[depth] = g_entered[depth] + 1;
    if (depth == kDeepest) {
        g_three_deep = g_three_deep + 1;
    }
    const sig_atomic_t deeper = g_entered[depth + 1];
    const auto waiting = [&] { return depth < kDeepest && g_entered[depth + 1] == deeper; };
    for (int i = 0; i < 4 || (waiting() && i < 100); ++i) {
        DEV_Digital_Write(kNestedLine, random_level());
    }
    const long long until = now_ns() + 200000000LL;
    while (waiting() && now_ns() < until) {
        sched_yield(); // the sender may share this core
    }
    g_depth = depth - 1;
}

// Waits for at most a second until `done()`, giving way to the other
// thread meanwhile.
template <class Done> bool wait_until(Done done) {
    const long long until = now_ns() + 1000000000LL;
    while (!done()) {
        if (now_ns() > until) {
            return false;
        }
        sched_yield();
    }
    return true;
}

void send_nested(pthread_t main_thread) {
    const int signals[kDeepest] = {SIGALRM, SIGUSR1, SIGUSR2};
    // No more rounds once the record is nearly full: it must keep every
    // change the capture is compared with.
    while (!g_stop_sending.load() && simboard_change_count() < kMostNestedChanges) {
        for (int depth = 1; depth <= kDeepest; ++depth) {
            const sig_atomic_t entered = g_entered[depth];
            pthread_kill(main_thread, signals[depth - 1]);
            if (!wait_until([&] { return g_entered[depth] != entered; })) {
                break;
            }
        }
        wait_until([] { return g_depth == 0; });
        const timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
    g_sender_done = true;
}

int nested(const char* record_path) {
    struct sigaction sa {};
    sa.sa_handler = on_nested;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int signal : {SIGALRM, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &sa, nullptr);
    }
    DEV_GPIO_Mode(kNestedLine, 1);
    std::thread sender(send_nested, pthread_self());
    const long long start = now_ns();
    // A write every few microseconds: the record holds some seconds of it.
    for (;;) {
        DEV_Digital_Write(kNestedLine, random_level());
        spin_for(5000);
        const long long ran = now_ns() - start;
        if ((g_three_deep >= kThreeDeepRuns && ran > 2000000000LL) || g_sender_done ||
            ran > 20000000000LL) {
            break;
        }
    }
    g_stop_sending = true;
    sender.join();
    for (const int signal : {SIGALRM, SIGUSR1, SIGUSR2}) {
        std::signal(signal, SIG_IGN);
    }
    FILE* out = std::fopen(record_path, "w");
    if (out == nullptr) {
        return 1;
    }
    for (size_t i = 0; i < simboard_change_count(); ++i) {
        simboard_change c{};
        if (simboard_change_at(i, &c) == SIMBOARD_OK && c.line == kNestedLine) {
            std::fprintf(out, "%llu %d\n", static_cast<unsigned long long>(c.time_ns), c.level);
        }
    }
    if (std::fclose(out) != 0) {
        return 1;
    }
    std::printf("three deep %d, gpio26 %d, dropped %llu\n", static_cast<int>(g_three_deep),
                level_of(kNestedLine), static_cast<unsigned long long>(simboard_changes_dropped()));
    return 0;
}

// ---- longjmp: leaving a handler by siglongjmp -------------------------

constexpr int kJumps = 2000;
sigjmp_buf g_jump;
volatile sig_atomic_t g_jumps;

void on_alarm_jump(int) {
    DEV_Digital_Write(18, static_cast<uint8_t>(g_toggles & 1));
    g_toggles = g_toggles + 1;
    g_jumps = g_jumps + 1;
    siglongjmp(g_jump, 1);
}

int longjumps() {
    software_spi.delay_loops = 0;
    struct sigaction sa {};
    sa.sa_handler = on_alarm_jump;
    sigaction(SIGALRM, &sa, nullptr);
    g_interval_us = 50;
    // Back here after every jump, with the signal mask this point had.
    sigsetjmp(g_jump, 1);
    if (g_jumps < kJumps) {
        arm_once();
        for (unsigned i = 0;; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
            DEV_SPI_WriteByte(static_cast<uint8_t>(i));
        }
    }
    stop_alarms();
    std::thread other([] { DEV_Digital_Write(22, 0); });
    other.join();
    std::printf("longjumps %d, toggles %d, gpio18 %d, the other thread's call returned\n",
                static_cast<int>(g_jumps), static_cast<int>(g_toggles), level_of(18));
    return 0;
}

int quiet_init() {
    const int status = DEV_ModuleInit();
    std::fflush(stdout);
    return status;
}

// Bring-up leaves the lines high: every write here is a change.
void toggle(int line, int times) {
    for (int i = 0; i < times; ++i) {
        DEV_Digital_Write(static_cast<uint16_t>(line), static_cast<uint8_t>(i & 1));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string_view shape = argv[1];
    if (shape == "atexit" || shape == "chatty") {
        std::atexit(DEV_ModuleExit);
    }
    if (quiet_init() != 0) {
        return 1;
    }
    if (shape == "atexit" || shape == "chdir" || shape == "chatty") {
        if (shape == "chatty") {
            std::printf("sending 0xA5\n");
            std::fprintf(stderr, "a word on standard error\n");
        }
        DEV_SPI_WriteByte(0xA5);
        if (shape == "chdir" && chdir("/") != 0) {
            return 1;
        }
    } else if (shape == "global") {
        g_global.armed = true;
        DEV_SPI_WriteByte(0xA5);
    } else if (shape == "sigint" || shape == "spin" || shape == "paced") {
        if (shape != "spin") {
            std::signal(SIGINT, on_sigint);
        }
        std::printf("running\n");
        std::fflush(stdout);
        for (unsigned i = 0;; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
            DEV_SPI_WriteByte(static_cast<uint8_t>(i));
            if (shape == "paced" && i % 16 == 15) {
                usleep(1000);
            }
        }
    } else if (shape == "threads") {
        std::thread a([] { toggle(17, 200000); });
        std::thread b([] { toggle(18, 200000); });
        a.join();
        b.join();
    } else if (shape == "fork" || shape == "fork-own") {
        const pid_t child = fork();
        if (child < 0) {
            return 1;
        }
        if (child == 0) {
            if (shape == "fork-own" && simboard_capture(argv[2]) != SIMBOARD_OK) {
                _exit(1);
            }
            toggle(17, 5000); // more than the capture buffers: it would reach the file
            usleep(300000);   // the parent has ended by now
            std::exit(0);
        }
        toggle(18, 100);
        usleep(100000); // the child drives its line meanwhile
    } else if (shape == "long") {
        toggle(17, 1200000);
        std::printf("dropped %llu\n", static_cast<unsigned long long>(simboard_events_dropped()));
    } else if (shape == "last-edge") {
        DEV_SPI_WriteByte(0xA5);
        DEV_SPI_WriteByte(0x3C);
    } else if (shape == "alarms" || shape == "alarm-exit") {
        g_exit_at_alarm = shape == "alarm-exit" ? 1 : 0;
        // No waits: the program is in a board call nearly all the time, so
        // the alarms come during changes being logged.
        software_spi.delay_loops = 0;
        first_alarm_in(50, on_alarm);
        AlarmsComing coming(kAlarms);
        for (unsigned i = 0; g_alarms < kAlarms; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
            DEV_SPI_WriteByte(static_cast<uint8_t>(i));
            if (!coming()) {
                return 3;
            }
        }
        stop_alarms();
        std::printf("alarms %d, toggles %d, gpio17 %d, gpio18 %d\n", static_cast<int>(g_alarms),
                    static_cast<int>(g_toggles), level_of(17), level_of(18));
    } else if (shape == "fork-alarm") {
        first_alarm_in(1000, on_alarm_fork);
        AlarmsComing coming(kForks);
        for (unsigned i = 0; g_alarms < kForks; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
            if (!coming()) {
                return 3;
            }
        }
        stop_alarms();
        std::printf("forked %d times, %lld us a fork and its wait\n", static_cast<int>(g_alarms),
                    g_handler_total_ns / 1000 / (g_alarms > 0 ? g_alarms : 1));
    } else if (shape == "nested" && argc > 2) {
        return nested(argv[2]);
    } else if (shape == "longjmp") {
        return longjumps();
    } else if (shape == "exec") {
        toggle(17, 2000);
        std::fflush(stdout);
        execl(argv[0], argv[0], "atexit", static_cast<char*>(nullptr));
        std::printf("exec failed\n");
        return 1;
    } else if (shape == "daemon") {
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
            close(fd);
        }
        int own[12];
        for (int i = 0; i < 12; ++i) {
            const std::string name = std::string(argv[2]) + "/own" + std::to_string(i) + ".txt";
            own[i] = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (own[i] < 0 || write(own[i], "mine\n", 5) != 5) {
                return 1;
            }
        }
        toggle(17, 100000);
        for (const int fd : own) {
            if (write(fd, "end\n", 4) != 4 || close(fd) != 0) {
                return 1;
            }
        }
    } else if (shape == "bigalloc") {
        constexpr size_t kBig = size_t{600} << 20;
        void* big = std::malloc(kBig);
        std::printf(big != nullptr ? "allocated\n" : "600 MB could not be allocated\n");
        std::free(big);
        toggle(17, 10);
    } else if (shape == "spawn") {
        std::fflush(stdout);
        const int status = std::system(argv[2]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } else if (shape == "fill") {
        std::printf("running %ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        char go[16];
        if (std::fgets(go, sizeof go, stdin) == nullptr) {
            return 1;
        }
        toggle(17, 64000);
        std::printf("64000 written\n");
        std::fflush(stdout);
        toggle(17, 6000); // an even count left the line high: each write is a change still
    } else if (shape == "recording") {
        simboard_set_recording(0);
        DEV_Digital_Write(17, 0);
        simboard_set_recording(1);
    } else {
        return 2;
    }
    return 0;
}
