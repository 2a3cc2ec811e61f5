// SPDX-License-Identifier: MIT
// Programs as users write them, one shape per first argument, to run on the
// simulated board with SIMBOARD_VCD set and be judged by exit status and
// capture:
//   atexit     DEV_ModuleExit registered with atexit before DEV_ModuleInit
//   chatty     the same, saying what it does on standard output and error
//   global     a global object whose destructor shuts the module down
//   sigint     runs until SIGINT, whose handler shuts down and calls exit(0)
//   spin       runs until killed
//   threads    two threads driving a line each, 200000 writes apiece
//   fork       a child that drives line 17 and outlives its parent
//   fork-own   the same child, with a capture of its own at argv[2]
//   long       1200000 writes, more than the board's record keeps
//   last-edge  two mode-0 bytes with no select line, then the end
//   recording  a level changed while recording is off
//   chdir      changes directory before it ends
//   alarms     transfers (delay_loops 0) while a SIGALRM handler, every 50 us,
//              toggles GPIO 18
//              and drives GPIO 17, which the transfers' loop drives too; after
//              3000 alarms it prints how many toggles and the final levels
//   alarm-exit the same, with the 200th alarm's handler shutting the module
//              down and calling exit(0)
//   fork-alarm a SIGALRM handler, every millisecond, that forks (the child
//              _exits) while the main loop is in board calls, 200 times
//   spawn      runs the program argv[2] as a child and ends with its status
#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <atomic>
#include <csignal>
#include <sys/time.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr int kAlarms = 3000;
constexpr int kExitAlarm = 200;
volatile sig_atomic_t g_alarms;
volatile sig_atomic_t g_toggles;
volatile sig_atomic_t g_exit_at_last_alarm;

void on_alarm(int) {
    DEV_Digital_Write(18, static_cast<uint8_t>(g_toggles & 1));
    g_toggles = g_toggles + 1;
    DEV_Digital_Write(17, 1);
    g_alarms = g_alarms + 1;
    if (g_exit_at_last_alarm != 0 && g_alarms == kExitAlarm) {
        DEV_ModuleExit();
        std::exit(0);
    }
}

void on_alarm_fork(int) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    g_alarms = g_alarms + 1;
}

void every(long microseconds, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    const itimerval timer{{0, microseconds}, {0, microseconds}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void stop_alarms() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
}

int level_of(int line) {
    simboard_line s{};
    simboard_line_state(line, &s);
    return s.level;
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
    } else if (shape == "sigint" || shape == "spin") {
        if (shape == "sigint") {
            std::signal(SIGINT, on_sigint);
        }
        std::printf("running\n");
        std::fflush(stdout);
        for (unsigned i = 0;; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
            DEV_SPI_WriteByte(static_cast<uint8_t>(i));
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
        g_exit_at_last_alarm = shape == "alarm-exit" ? 1 : 0;
        // No waits: the program is in a board call nearly all the time, so
        // the alarms land in the middle of changes being logged.
        software_spi.delay_loops = 0;
        every(50, on_alarm);
        for (unsigned i = 0; g_alarms < kAlarms; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
            DEV_SPI_WriteByte(static_cast<uint8_t>(i));
        }
        stop_alarms();
        std::printf("toggles %d, gpio17 %d, gpio18 %d\n", static_cast<int>(g_toggles), level_of(17),
                    level_of(18));
    } else if (shape == "fork-alarm") {
        // Not faster: a fork that an alarm interrupts starts over, and one
        // slower than the alarms would never end.
        every(1000, on_alarm_fork);
        for (unsigned i = 0; g_alarms < 200; ++i) {
            DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
        }
        stop_alarms();
        std::printf("forked %d times\n", static_cast<int>(g_alarms));
    } else if (shape == "spawn") {
        std::fflush(stdout);
        const int status = std::system(argv[2]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } else if (shape == "recording") {
        simboard_set_recording(0);
        DEV_Digital_Write(17, 0);
        simboard_set_recording(1);
    } else {
        return 2;
    }
    return 0;
}
