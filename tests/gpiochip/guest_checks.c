/*
 * SPDX-License-Identifier: MIT
 *
 * Checks of the library on the GPIO character-device layer, run inside an
 * emulated ARM machine whose kernel has the GPIO simulator (gpio-sim): a
 * chip labelled like a Raspberry Pi 4's, 58 lines named GPIO0..GPIO57,
 * line 4 held by the kernel itself (a hog).
 *
 * Everything is judged by the kernel's view, never by the layer's own
 * bookkeeping: line info from the chip (direction, bias, consumer) and the
 * simulator's sysfs files (the level an output drives; the pull that an
 * input sees from outside).
 *
 *   guest_checks nochip    before any Pi-like chip exists
 *   guest_checks           with the simulated chip live; SIM_DIR names its
 *                          sysfs folder, GPIO_BASE its first global number
 *
 * Prints "ok - NAME" or "not ok - NAME: WHY" for each check. SPI transfers
 * are framed by trace markers ("devconfig-spi ...") so the host can decode
 * the kernel's own trace of every value set and read.
 */
#define _GNU_SOURCE
#include "support/expected_pin_map.h"

#include <DEV_Config.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <linux/gpio.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "in_child.h"
#include "report.h"

/* ---- Counting the layer's system calls ----------------------------------
 * The layer reaches the kernel through ioctl alone once a line is held, so
 * this program's own ioctl, which the library's calls resolve to, counts
 * them. It can also play a peripheral: before each read of a value it sets
 * the simulator's pull on one line to the next bit of a byte, as a device
 * driving the data line would. */

static unsigned ioctl_count;

/* Faults the checks plant in the kernel's answers: every line request
 * made slow (so that threads using a line for the first time surely meet
 * while it is requested), and one line's value calls refused with EIO. */
static volatile int slow_requests;
static volatile int failing_line = -1;
static volatile int failing_fd = -1; /* the failing line's request */
/* The answer some drivers give a request number they do not know: success,
 * with nothing filled in. btrfs-control answers the chip-info request so
 * to root on newer kernels (6.18 measured); this guest's 6.1 refuses it,
 * as every device here does, so the checks plant that answer. */
static volatile int chip_info_from_any_device;

static struct {
    int armed;
    char pull_path[256];
    const unsigned char* bytes;
    unsigned bit; /* bits handed out so far, most significant first */
} peripheral;

static void write_file(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = write(fd, text, strlen(text));
        (void)n;
        close(fd);
    }
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    ++ioctl_count;
    if (slow_requests && request == GPIO_V2_GET_LINE_IOCTL) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    if (failing_line >= 0 &&
        (request == GPIO_V2_LINE_SET_VALUES_IOCTL || request == GPIO_V2_LINE_GET_VALUES_IOCTL) &&
        fd == failing_fd) {
        errno = EIO;
        return -1;
    }
    if (peripheral.armed && request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        unsigned byte = peripheral.bytes[peripheral.bit / 8];
        int level = (byte >> (7 - peripheral.bit % 8)) & 1;
        ++peripheral.bit;
        write_file(peripheral.pull_path, level ? "pull-up" : "pull-down");
    }
    int rc = (int)syscall(SYS_ioctl, fd, request, arg);
    if (rc < 0 && errno == ENOTTY && chip_info_from_any_device &&
        request == GPIO_GET_CHIPINFO_IOCTL) {
        rc = 0;
    }
    if (rc == 0 && request == GPIO_V2_GET_LINE_IOCTL && failing_line >= 0 &&
        ((struct gpio_v2_line_request*)arg)->offsets[0] == (unsigned)failing_line) {
        failing_fd = ((struct gpio_v2_line_request*)arg)->fd;
    }
    return rc;
}

/* ---- The kernel's view --------------------------------------------------- */

static const char* sim_dir;
static int chip_fd = -1;

static int sim_read(unsigned line, const char* what, char* out, size_t size) {
    char path[256];
    snprintf(path, sizeof path, "%s/sim_gpio%u/%s", sim_dir, line, what);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    out[n] = '\0';
    out[strcspn(out, "\n")] = '\0';
    return 0;
}

/* The level the simulator sees on a line: what an output drives, or what
 * the pull gives an input. */
static int sim_value(unsigned line) {
    char text[16];
    return sim_read(line, "value", text, sizeof text) == 0 ? atoi(text) : -1;
}

static void sim_pull(unsigned line, const char* pull) {
    char path[256];
    snprintf(path, sizeof path, "%s/sim_gpio%u/pull", sim_dir, line);
    write_file(path, pull);
}

/* The simulated Pi chip, opened for line info; its path in chip_path. */
static char chip_path[32];

static int open_pi_chip(void) {
    for (unsigned n = 0; n < 16; ++n) {
        snprintf(chip_path, sizeof chip_path, "/dev/gpiochip%u", n);
        int fd = open(chip_path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct gpiochip_info info;
        memset(&info, 0, sizeof info);
        if (syscall(SYS_ioctl, fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 &&
            strcmp(info.label, "pinctrl-bcm2711") == 0) {
            return fd;
        }
        close(fd);
    }
    chip_path[0] = '\0';
    return -1;
}

static struct gpio_v2_line_info line_info(unsigned line) {
    struct gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = line;
    syscall(SYS_ioctl, chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info);
    return info;
}

/* ---- Running a bring-up in a child, to see its output -------------------- */

static const char kFailed[] = "set wiringPi lib failed\t!!! \r\n";
static const char kSuccess[] = "set wiringPi lib success !!! \r\n";

static int bring_up(void) { return DEV_ModuleInit(); }

static int bring_up_as_nobody(void) {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
        return 99;
    }
    return DEV_ModuleInit();
}

/* This program, set-user-ID root, started by nobody in "secure" mode: a
 * bring-up and its status. */
static int exec_setuid_copy(void) {
    static const char copy[] = "/tmp/guest_checks_setuid";
    char self[256];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 90;
    }
    self[n] = '\0';
    char command[600];
    snprintf(command, sizeof command, "cp %s %s && chmod 4755 %s", self, copy, copy);
    if (system(command) != 0) {
        return 91;
    }
    if (setgid(65534) != 0 || setuid(65534) != 0) {
        return 92;
    }
    execl(copy, copy, "secure", (char*)NULL);
    return 93;
}

/* A failed bring-up: status 1, the failure line alone on standard output,
 * one message on standard error that contains `says`. */
static void check_failure(const char* name, struct outcome o, const char* says) {
    check(o.status == 1 && strcmp(o.out, kFailed) == 0 && lines_in(o.err) == 1 &&
              strstr(o.err, says) != NULL,
          name, "status %d, stdout \"%s\", stderr \"%s\"", o.status, o.out, o.err);
}

/* ---- Phase 1: no Pi chip --------------------------------------------------- */

static int no_chip(void) {
    unsetenv("DEVCONFIG_GPIOCHIP");
    check_failure("bring-up without a Pi chip fails and says why", in_child(bring_up),
                  "no GPIO chip labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1");
    return failures != 0;
}

/* ---- Phase 2: the simulated Pi chip --------------------------------------- */

struct map_line {
    unsigned line;
    int output;
    int first; /* level after bring-up */
    int exit;  /* level after shutdown; -1: not touched */
};

/* The pin map as the tests expect it (tests/support/expected_pin_map.h),
 * line by line: outputs, then inputs. */
enum { kPinMapLines = 14 };
static struct map_line kPinMap[kPinMapLines];

static void expect_pin_map(void) {
    int n = 0;
    for (int i = 0; i < 10; ++i) {
        const int line = kExpectedOutputs[i];
        kPinMap[n++] =
            (struct map_line){(unsigned)line, 1, expected_level_of(kExpectedFirstLevels, 10, line),
                              expected_level_of(kExpectedExitLevels, 8, line)};
    }
    for (int i = 0; i < 4; ++i) {
        kPinMap[n++] = (struct map_line){(unsigned)kExpectedInputs[i], 0, 1, -1};
    }
}

static void check_failure_paths(void) {
    setenv("DEVCONFIG_GPIOCHIP", "no-such-chip", 1);
    check_failure("a chip label that no chip has", in_child(bring_up), "\"no-such-chip\"");
    /* A path is a path where chips are, too: missing, not a label. */
    setenv("DEVCONFIG_GPIOCHIP", "/dev/gpiochip77", 1);
    check_failure("a chip path that does not exist", in_child(bring_up),
                  "cannot use /dev/gpiochip77 (DEVCONFIG_GPIOCHIP) as a GPIO chip: "
                  "No such file or directory");
    setenv("DEVCONFIG_GPIOCHIP", "/dev/null", 1);
    check_failure("a path that is not a GPIO chip", in_child(bring_up), "not a GPIO chip");

    /* A device whose driver answers the chip-info request with success is
     * still no chip: named, or found in /dev under a chip's name. */
    chip_info_from_any_device = 1;
    check_failure("a device that answers the chip-info request but is no GPIO chip",
                  in_child(bring_up),
                  "cannot use /dev/null (DEVCONFIG_GPIOCHIP) as a GPIO chip: "
                  "not a GPIO chip");
    mknod("/dev/gpiochip99", S_IFCHR | 0600, makedev(1, 3)); /* /dev/null's number */
    setenv("DEVCONFIG_GPIOCHIP", "gpiochip99", 1);
    check_failure("such a device in /dev under a chip's name", in_child(bring_up),
                  "no GPIO chip labelled \"gpiochip99\"");
    unlink("/dev/gpiochip99");
    chip_info_from_any_device = 0;

    /* The chip under other names, by a link and by a node of its own made
     * with mknod: the same chip, which is known by its device number. */
    struct stat chip_st;
    stat(chip_path, &chip_st);
    symlink(chip_path, "/tmp/pi-chip-link");
    mknod("/tmp/pi-chip-node", S_IFCHR | 0600, chip_st.st_rdev);
    static const struct {
        const char* path;
        const char* name;
    } aliases[] = {
        {"/tmp/pi-chip-link", "DEVCONFIG_GPIOCHIP names the chip by a link to it"},
        {"/tmp/pi-chip-node", "DEVCONFIG_GPIOCHIP names the chip by a node of its own (mknod)"},
    };
    for (size_t i = 0; i < sizeof aliases / sizeof aliases[0]; ++i) {
        setenv("DEVCONFIG_GPIOCHIP", aliases[i].path, 1);
        struct outcome o = in_child(bring_up);
        check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && o.err[0] == '\0', aliases[i].name,
              "status %d, stdout \"%s\", stderr \"%s\"", o.status, o.out, o.err);
    }
    unlink("/tmp/pi-chip-link");
    unlink("/tmp/pi-chip-node");
    unsetenv("DEVCONFIG_GPIOCHIP");

    /* A plain kernel leaves /dev/gpiochipN to root (0600). */
    const char* path = chip_path;
    chmod(path, 0600);
    check_failure("a chip the user may not open (search)", in_child(bring_up_as_nobody),
                  "gpio group");
    setenv("DEVCONFIG_GPIOCHIP", path, 1);
    check_failure("a chip the user may not open (DEVCONFIG_GPIOCHIP)", in_child(bring_up_as_nobody),
                  "Permission denied");
    setenv("DEVCONFIG_GPIOCHIP", "pinctrl-bcm2711", 1);
    struct outcome o = in_child(bring_up);
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && o.err[0] == '\0',
          "DEVCONFIG_GPIOCHIP names the chip by label", "status %d, stdout \"%s\", stderr \"%s\"",
          o.status, o.out, o.err);
    /* A label is not a path, slash or not. */
    setenv("DEVCONFIG_GPIOCHIP", "header/aux", 1);
    o = in_child(bring_up);
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && o.err[0] == '\0',
          "DEVCONFIG_GPIOCHIP names a chip by a label with a slash in it",
          "status %d, stdout \"%s\", stderr \"%s\"", o.status, o.out, o.err);

    /* A setuid program is not told which device to open by whoever starts
     * it: the variable is ignored, with a word, and the Pi chip is used. */
    setenv("DEVCONFIG_GPIOCHIP", "/dev/null", 1);
    o = in_child(exec_setuid_copy);
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && lines_in(o.err) == 1 &&
              strstr(o.err, "DEVCONFIG_GPIOCHIP ignored") != NULL,
          "a setuid program ignores DEVCONFIG_GPIOCHIP and says so",
          "status %d, stdout \"%s\", stderr \"%s\"", o.status, o.out, o.err);
    unsetenv("DEVCONFIG_GPIOCHIP");
}

/* The kernel's view of the pin map after a bring-up. */
static void check_pin_map(const char* when) {
    char name[128];
    for (size_t i = 0; i < sizeof kPinMap / sizeof kPinMap[0]; ++i) {
        const struct map_line* m = &kPinMap[i];
        struct gpio_v2_line_info info = line_info(m->line);
        const uint64_t dir = m->output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
        const uint64_t bias = m->output ? 0 : GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        const uint64_t looked = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
                                GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                GPIO_V2_LINE_FLAG_BIAS_DISABLED | GPIO_V2_LINE_FLAG_USED;
        snprintf(name, sizeof name, "%s: line %u is %s%s, held by devconfig, at level %d", when,
                 m->line, m->output ? "an output" : "an input",
                 m->output ? "" : " with its pull-up", m->first);
        int level = sim_value(m->line);
        check((info.flags & looked) == (dir | bias | GPIO_V2_LINE_FLAG_USED) &&
                  strcmp(info.consumer, "devconfig") == 0 && level == m->first,
              name, "flags %#llx, consumer \"%s\", level %d", (unsigned long long)info.flags,
              info.consumer, level);
    }
}

static void check_bring_up(void) {
    struct outcome o = in_child(bring_up);
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && o.err[0] == '\0',
          "bring-up finds the Pi chip by its label", "status %d, stdout \"%s\", stderr \"%s\"",
          o.status, o.out, o.err);
    int rc = DEV_ModuleInit();
    check(rc == 0, "bring-up succeeds", "status %d", rc);
    check_pin_map("after bring-up");

    /* Every line changed, then a second bring-up: the same map again,
     * from lines this process still holds. */
    DEV_Digital_Write(8, 0);
    DEV_Digital_Write(11, 1);
    DEV_GPIO_Mode(5, 1);
    rc = DEV_ModuleInit();
    check(rc == 0, "a second bring-up succeeds", "status %d", rc);
    check_pin_map("after a second bring-up");
}

static void check_lines(void) {
    DEV_Digital_Write(17, 0);
    int low = sim_value(17), read_low = DEV_Digital_Read(17);
    DEV_Digital_Write(17, 1);
    int high = sim_value(17), read_high = DEV_Digital_Read(17);
    check(low == 0 && high == 1 && read_low == 0 && read_high == 1,
          "a write drives an output, and a read gives its level",
          "driven %d then %d, read %d then %d", low, high, read_low, read_high);

    sim_pull(19, "pull-down");
    int outside_low = DEV_Digital_Read(19);
    sim_pull(19, "pull-up");
    int outside_high = DEV_Digital_Read(19);
    check(outside_low == 0 && outside_high == 1, "a read gives what drives an input from outside",
          "read %d under a pull-down, %d under a pull-up", outside_low, outside_high);

    /* Line 20 is not in the pin map: the first use of it is a write while
     * the kernel has it as an input. The level waits in the latch. */
    DEV_Digital_Write(20, 1);
    struct gpio_v2_line_info info = line_info(20);
    int still_input = (info.flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
    DEV_GPIO_Mode(20, 1);
    int driven = sim_value(20);
    DEV_GPIO_Mode(20, 0);
    DEV_Digital_Write(20, 0);
    int pulled = sim_value(20);
    DEV_GPIO_Mode(20, 1);
    int driven_again = sim_value(20);
    check(still_input && driven == 1 && pulled == 1 && driven_again == 0,
          "a write to an input sets the level it drives as an output",
          "input %d, driven %d, pulled %d, driven again %d", still_input, driven, pulled,
          driven_again);

    info = line_info(20);
    check((info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0 &&
              (info.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0,
          "making an input with its pull-up an output leaves the pull", "flags %#llx",
          (unsigned long long)info.flags);

    /* Lines the chip does not have. */
    unsigned before = ioctl_count;
    DEV_Digital_Write(58, 1);
    DEV_GPIO_Mode(58, 1);
    DEV_GPIO_Mode(1000, 0);
    DEV_Digital_Write(65535, 1);
    int absent = DEV_Digital_Read(58) | DEV_Digital_Read(65535);
    check(absent == 0 && ioctl_count == before, "lines the chip lacks are ignored and read 0",
          "read %d, %u system calls", absent, ioctl_count - before);
}

static int use_held_line(void) {
    if (DEV_ModuleInit() != 0) {
        return 2;
    }
    DEV_Digital_Write(4, 1);
    DEV_GPIO_Mode(4, 1);
    int level = DEV_Digital_Read(4);
    DEV_Digital_Write(4, 0);
    return level == 0 ? 0 : 3;
}

static void check_held_line(void) {
    struct outcome o = in_child(use_held_line);
    check(o.status == 0 && lines_in(o.err) == 1 && strstr(o.err, "line 4 (GPIO4)") != NULL &&
              strstr(o.err, "\"kernel-hog\"") != NULL,
          "a line the kernel holds is reported once, with its holder, then ignored",
          "status %d, stderr \"%s\"", o.status, o.err);
    int hog = sim_value(4);
    check(hog == 1, "the holder's level stays", "line 4 at %d", hog);
}

/* ---- Threads, and what the kernel refuses ------------------------------- */

enum { kThreads = 6 };
static const int kFreshLines[] = {21, 25, 26, 12};
static pthread_barrier_t start_together;
static int thread_reads[kThreads][4];

static void* first_uses(void* arg) {
    int* reads = arg;
    for (size_t i = 0; i < sizeof kFreshLines / sizeof kFreshLines[0]; ++i) {
        pthread_barrier_wait(&start_together);
        reads[i] = DEV_Digital_Read((uint16_t)kFreshLines[i]);
    }
    return NULL;
}

/* Several threads use lines for the first time at once, each request slow
 * enough that they surely meet: every line is requested once, held, and
 * read by every thread. */
static int threads_first_use(void) {
    slow_requests = 1;
    pthread_t threads[kThreads];
    pthread_barrier_init(&start_together, NULL, kThreads);
    for (int t = 0; t < kThreads; ++t) {
        pthread_create(&threads[t], NULL, first_uses, thread_reads[t]);
    }
    for (int t = 0; t < kThreads; ++t) {
        pthread_join(threads[t], NULL);
    }
    int wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < 4; ++i) {
            wrong += thread_reads[t][i] != 1; /* pulled up by the simulator */
        }
    }
    return wrong;
}

static int with_few_descriptors(void) {
    struct rlimit three = {3, 3};
    setrlimit(RLIMIT_NOFILE, &three);
    return DEV_ModuleInit();
}

/* Line 16, outside the pin map, is first requested here, with its values
 * refused from then on. */
static int refused_values(void) {
    failing_line = 16;
    if (DEV_ModuleInit() != 0) {
        return 2;
    }
    DEV_GPIO_Mode(16, 1);
    for (int i = 0; i < 10; ++i) {
        DEV_Digital_Write(16, (uint8_t)(i & 1));
        (void)DEV_Digital_Read(16);
    }
    DEV_Digital_Write(18, 0); /* the program goes on, other lines too */
    return sim_value(18) == 0 ? 0 : 3;
}

static void check_threads_and_refusals(void) {
    for (size_t i = 0; i < sizeof kFreshLines / sizeof kFreshLines[0]; ++i) {
        sim_pull((unsigned)kFreshLines[i], "pull-up");
    }
    struct outcome o = in_child(threads_first_use);
    check(o.status == 0 && o.err[0] == '\0',
          "six threads using four lines for the first time at once: each requested once, and "
          "read by all",
          "status %d (reads not 1), stderr \"%s\"", o.status, o.err);

    o = in_child(with_few_descriptors);
    check_failure("set-up with no descriptor left says so", o, "Too many open files");

    o = in_child(refused_values);
    check(o.status == 0 && lines_in(o.err) == 1 && strstr(o.err, "line 16") != NULL &&
              strstr(o.err, "Input/output error") != NULL,
          "the kernel refusing a line's values: one message for the line, and the program goes on",
          "status %d, stderr \"%s\"", o.status, o.err);
}

/* Once a line is held, one system call per line operation. */
static void check_system_calls(void) {
    struct {
        const char* what;
        unsigned expected;
        unsigned got;
    } cases[8];
    size_t n = 0;
#define COUNT(what_, expected_, call_)                                                             \
    do {                                                                                           \
        unsigned before_ = ioctl_count;                                                            \
        call_;                                                                                     \
        cases[n].what = what_;                                                                     \
        cases[n].expected = expected_;                                                             \
        cases[n++].got = ioctl_count - before_;                                                    \
    } while (0)
    COUNT("write to an output", 1, DEV_Digital_Write(17, 0));
    COUNT("read", 1, (void)DEV_Digital_Read(17));
    COUNT("make an output", 1, DEV_GPIO_Mode(20, 1));
    COUNT("make an input with its pull-up", 2, DEV_GPIO_Mode(20, 0));
    COUNT("write to an input", 0, DEV_Digital_Write(20, 1));
    COUNT("byte write, mode 0", 25, DEV_SPI_WriteByte(0xA5));
    COUNT("byte read", 27, (void)DEV_SPI_ReadByte(0));
#undef COUNT
    for (size_t i = 0; i < n; ++i) {
        char name[96];
        snprintf(name, sizeof name, "system calls: %s takes %u", cases[i].what, cases[i].expected);
        check(cases[i].got == cases[i].expected, name, "took %u", cases[i].got);
    }
    DEV_Digital_Write(17, 1);
}

static void on_alarm(int signal) { (void)signal; }

static void check_delay(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm; /* no SA_RESTART: the sleep sees EINTR */
    sigaction(SIGALRM, &sa, NULL);
    struct itimerval every_20ms = {{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &every_20ms, NULL);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    DEV_Delay_ms(250);
    clock_gettime(CLOCK_MONOTONIC, &end);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    double ms =
        (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
    check(ms >= 250.0, "a wait of 250 ms lasts 250 ms while signals arrive every 20 ms",
          "lasted %.1f ms", ms);
}

/* ---- SPI, for the kernel's trace ------------------------------------------ */

/* The byte tables of the simulated board's decoder tests: the same fixed
 * seeds through the standard's mt19937, whose output is fixed by its
 * definition. */
static void mt19937_bytes(unsigned seed, unsigned char* out, size_t n) {
    uint32_t mt[624];
    mt[0] = seed;
    for (unsigned i = 1; i < 624; ++i) {
        mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
    }
    unsigned index = 624;
    for (size_t k = 0; k < n; ++k) {
        if (index == 624) {
            for (unsigned i = 0; i < 624; ++i) {
                uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % 624] & 0x7fffffffu);
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
            }
            index = 0;
        }
        uint32_t y = mt[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        out[k] = (unsigned char)y;
    }
}

static int trace_fd = -1;

static void mark(const char* kind, unsigned mode, const unsigned char* bytes, size_t n) {
    char text[512];
    int used = snprintf(text, sizeof text, "devconfig-spi %s mode=%u base=%s bytes=", kind, mode,
                        getenv("GPIO_BASE") ? getenv("GPIO_BASE") : "0");
    for (size_t i = 0; i < n && used < (int)sizeof text - 3; ++i) {
        used += snprintf(text + used, sizeof text - (size_t)used, "%02X", bytes[i]);
    }
    if (trace_fd >= 0) {
        ssize_t w = write(trace_fd, text, strlen(text));
        (void)w;
    }
}

static void send(unsigned mode, const unsigned char* bytes, size_t n) {
    software_spi.mode = mode;
    mark("write", mode, bytes, n);
    DEV_Digital_Write(11, mode >= 2 ? 1 : 0); /* the clock's idle level */
    DEV_Digital_Write(8, 0);
    for (size_t i = 0; i < n; ++i) {
        DEV_SPI_WriteByte(bytes[i]);
    }
    DEV_Digital_Write(8, 1);
}

static void check_spi(void) {
    trace_fd = open("/sys/kernel/tracing/trace_marker", O_WRONLY | O_CLOEXEC);
    DEV_ModuleInit();
    const unsigned char a5[] = {0xA5};
    const unsigned char edges[] = {0x00, 0xFF, 0x01, 0x80, 0x5A};
    unsigned char random[32];
    for (unsigned mode = 0; mode < 4; ++mode) {
        send(mode, a5, sizeof a5);
        send(mode, edges, sizeof edges);
        mt19937_bytes(100 + mode, random, sizeof random);
        send(mode, random, sizeof random);
    }
    int clock = sim_value(11), data = sim_value(10);
    check(clock == 1 && data == (random[31] & 1), "after a mode-3 byte: clock high, data bit 0",
          "clock %d, data %d", clock, data);

    /* Reads from a line nobody drives but its pull. */
    unsigned char pulled_up = DEV_SPI_ReadByte(0);
    struct gpio_v2_line_info info = line_info(10);
    check(pulled_up == 0xFF && (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0,
          "a read from the pulled-up data line gives 0xFF and leaves it an output",
          "read %#x, flags %#llx", pulled_up, (unsigned long long)info.flags);

    /* A peripheral on the data line, through the simulator's pull. */
    unsigned char sent[16];
    mt19937_bytes(7, sent, sizeof sent);
    const unsigned char zero[] = {0x00};
    snprintf(peripheral.pull_path, sizeof peripheral.pull_path, "%s/sim_gpio10/pull", sim_dir);
    peripheral.bytes = zero;
    peripheral.bit = 0;
    peripheral.armed = 1;
    unsigned char low = DEV_SPI_ReadByte(0xFF);
    check(low == 0x00, "a read from a pulled-down data line gives 0x00", "read %#x", low);

    peripheral.bytes = sent;
    peripheral.bit = 0;
    mark("read", 0, sent, sizeof sent);
    DEV_Digital_Write(8, 0);
    unsigned char got[16];
    for (size_t i = 0; i < sizeof got; ++i) {
        got[i] = DEV_SPI_ReadByte(0);
    }
    DEV_Digital_Write(8, 1);
    peripheral.armed = 0;
    sim_pull(10, "pull-up");
    check(memcmp(got, sent, sizeof sent) == 0, "sixteen bytes read from a peripheral",
          "first %02X %02X, sent %02X %02X", got[0], got[1], sent[0], sent[1]);
    if (trace_fd >= 0) {
        ssize_t w = write(trace_fd, "devconfig-spi end", 17);
        (void)w;
        close(trace_fd);
    }
}

static void check_shutdown(void) {
    DEV_ModuleInit();
    DEV_Digital_Write(11, 1);
    DEV_Digital_Write(10, 1);
    DEV_ModuleExit();
    for (size_t i = 0; i < sizeof kPinMap / sizeof kPinMap[0]; ++i) {
        const struct map_line* m = &kPinMap[i];
        int expected = m->exit >= 0 ? m->exit : (m->line == 11 || m->line == 10) ? 1 : m->first;
        struct gpio_v2_line_info info = line_info(m->line);
        int dir_kept =
            (info.flags & (m->output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT)) != 0;
        int level = sim_value(m->line);
        char name[96];
        snprintf(name, sizeof name, "after shutdown: line %u at level %d, direction kept", m->line,
                 expected);
        check(level == expected && dir_kept, name, "level %d, flags %#llx", level,
              (unsigned long long)info.flags);
    }
}

/* ---- Another run's levels, and the SPI driver's chip selects ------------- */

/* Lines whose first level is high, found high before the bring-up as an
 * earlier run leaves them. Raspberry Pi OS keeps a released output driven
 * (and config.txt's gpio= drives one from boot), so a second run finds an
 * output still driving its level: lines 8 and 7 here, the chip selects,
 * where a pulse low selects the device. The simulator keeps a released
 * line's direction and gives it the level of its pull, so a line requested
 * as an output driving high and released under a pull-up is left just so:
 * an output at high that nobody holds. Upstream kernels turn released
 * outputs back into inputs, which the board's pull-ups hold high: lines 17
 * and 18, left inputs under a pull-up. */
static const struct {
    unsigned line;
    int output; /* left an output; otherwise an input */
} kLeftHigh[] = {{8, 1}, {7, 1}, {17, 0}, {18, 0}};

/* What an earlier program that ended leaves: the line requested as an
 * output driving high, or as an input, and released. */
static int leave_high(unsigned line, int output) {
    sim_pull(line, "pull-up");
    struct gpio_v2_line_request req;
    memset(&req, 0, sizeof req);
    req.offsets[0] = line;
    req.num_lines = 1;
    snprintf(req.consumer, sizeof req.consumer, "earlier-run");
    req.config.flags = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (output) {
        req.config.num_attrs = 1;
        req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        req.config.attrs[0].attr.values = 1;
        req.config.attrs[0].mask = 1;
    }
    if (syscall(SYS_ioctl, chip_fd, GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
        return -1;
    }
    close(req.fd);
    return 0;
}

/* The kernel's trace of one line: the levels it was set to and the
 * directions it was given. Events name lines by global number. */
struct moves {
    int sets, lows, ins, outs;
};

static struct moves moves_of(const char* trace, int gpio) {
    struct moves m = {0, 0, 0, 0};
    for (const char* at = trace; (at = strstr(at, "gpio_")) != NULL; ++at) {
        int n = -1, value = -1;
        char what[8];
        if (sscanf(at, "gpio_value: %d %7s %d", &n, what, &value) == 3 && n == gpio &&
            strcmp(what, "set") == 0) {
            ++m.sets;
            m.lows += value == 0;
        } else if (sscanf(at, "gpio_direction: %d %7s", &n, what) == 2 && n == gpio) {
            if (strcmp(what, "in") == 0) {
                ++m.ins;
            } else {
                ++m.outs;
            }
        } else {
            continue;
        }
        /* The kernel's own words, for whoever reads the console. */
        printf("    trace: %.*s\n", (int)strcspn(at, "\n"), at);
    }
    return m;
}

static void read_trace(char* out, size_t size) {
    size_t used = 0;
    int fd = open("/sys/kernel/tracing/trace", O_RDONLY | O_CLOEXEC);
    ssize_t n;
    while (fd >= 0 && used < size - 1 && (n = read(fd, out + used, size - 1 - used)) > 0) {
        used += (size_t)n;
    }
    if (fd >= 0) {
        close(fd);
    }
    out[used] = '\0';
}

/* Bring-up meets those lines, and the kernel's trace of it shows each set
 * high and never low, and an output never made an input on the way. */
static int glitch(void) {
    const char* base_text = getenv("GPIO_BASE");
    const int base = base_text != NULL ? atoi(base_text) : 0;
    const size_t cases = sizeof kLeftHigh / sizeof kLeftHigh[0];
    char name[128];
    for (size_t i = 0; i < cases; ++i) {
        const unsigned line = kLeftHigh[i].line;
        const int output = kLeftHigh[i].output;
        const int left = leave_high(line, output);
        struct gpio_v2_line_info info = line_info(line);
        const uint64_t dir = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
        const uint64_t looked =
            GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_USED;
        snprintf(name, sizeof name, "before the bring-up: line %u is left %s at level 1, unheld",
                 line, output ? "an output" : "an input");
        check(left == 0 && (info.flags & looked) == dir && sim_value(line) == 1, name,
              "request %d, flags %#llx, level %d", left, (unsigned long long)info.flags,
              sim_value(line));
    }
    /* The trace of the bring-up alone. */
    int fd = open("/sys/kernel/tracing/trace", O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
    check(DEV_ModuleInit() == 0, "bring-up with lines 8, 7, 17 and 18 already high",
          "status not 0");
    static char trace[1 << 16];
    read_trace(trace, sizeof trace);
    for (size_t i = 0; i < cases; ++i) {
        const unsigned line = kLeftHigh[i].line;
        const int output = kLeftHigh[i].output;
        const struct moves m = moves_of(trace, base + (int)line);
        const struct gpio_v2_line_info info = line_info(line);
        const int level = sim_value(line);
        snprintf(name, sizeof name,
                 output ? "line %u, an output driving high before the bring-up, stays one at "
                          "high throughout"
                        : "line %u, an input at high before the bring-up, is made an output "
                          "without ever going low",
                 line);
        check(m.sets > 0 && m.lows == 0 && (!output || m.ins == 0) && m.outs > 0 &&
                  (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0 &&
                  strcmp(info.consumer, "devconfig") == 0 && level == 1,
              name,
              "%d sets, %d of them low, made an input %d times, an output %d times; now flags "
              "%#llx, consumer \"%s\", level %d",
              m.sets, m.lows, m.ins, m.outs, (unsigned long long)info.flags, info.consumer, level);
    }
    return failures != 0;
}

static int bring_up_beside_the_spi_driver(void) { return DEV_ModuleInit(); }

/* The SPI driver holds lines 8 and 7 as its chip selects: one message a
 * line, naming the holder and what to do, and the other twelve lines of
 * the pin map brought up all the same. */
static int spi_held(void) {
    struct outcome o = in_child(bring_up_beside_the_spi_driver);
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && lines_in(o.err) == 2 &&
              strstr(o.err, "line 8 (GPIO8)") != NULL && strstr(o.err, "\"spi0 CS0\"") != NULL &&
              strstr(o.err, "line 7 (GPIO7)") != NULL && strstr(o.err, "\"spi0 CS1\"") != NULL &&
              strstr(o.err, "dtparam=spi=off") != NULL,
          "the SPI driver's chip selects: one message each, with the holder and how to free them",
          "status %d, stderr \"%s\"", o.status, o.err);
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    int others = 0;
    for (size_t i = 0; i < kPinMapLines; ++i) {
        const struct map_line* m = &kPinMap[i];
        if (m->line == 8 || m->line == 7) {
            continue;
        }
        struct gpio_v2_line_info info = line_info(m->line);
        const uint64_t dir = m->output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
        others += (info.flags & dir) != 0 && strcmp(info.consumer, "devconfig") == 0 &&
                  sim_value(m->line) == m->first;
    }
    check(others == 12, "the other twelve lines are brought up beside the SPI driver", "%d of them",
          others);
    return failures != 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc > 1 && strcmp(argv[1], "nochip") == 0) {
        return no_chip();
    }
    if (argc > 1 && strcmp(argv[1], "secure") == 0) {
        return DEV_ModuleInit();
    }
    expect_pin_map();
    sim_dir = getenv("SIM_DIR");
    chip_fd = open_pi_chip();
    if (sim_dir == NULL || chip_fd < 0) {
        check(0, "the simulated chip is there", "SIM_DIR %s, chip %d", sim_dir ? sim_dir : "unset",
              chip_fd);
        return 1;
    }
    if (argc > 1 && strcmp(argv[1], "glitch") == 0) {
        return glitch();
    }
    if (argc > 1 && strcmp(argv[1], "spiheld") == 0) {
        return spi_held();
    }
    check_failure_paths();
    check_bring_up();
    check_lines();
    check_held_line();
    check_threads_and_refusals();
    check_system_calls();
    check_delay();
    check_spi();
    check_shutdown();
    return failures != 0;
}
