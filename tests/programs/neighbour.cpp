// SPDX-License-Identifier: MIT
// A program that lives with the capture's recorder as hostile programs and
// surroundings do, one shape per first argument:
//   fill            says "running <pid>", waits for a line on standard
//                   input, makes 70000 writes to GPIO 17 (more than the
//                   capture's ring holds) and says "filled"
//   keep-orphans CMD...  the child subreaper of CMD, which it runs and never
//                   reaps, nor any orphan below it: it learns CMD's end with
//                   WNOWAIT, says "left N zombies" (its children not reaped,
//                   CMD aside) and ends with CMD's status
//   term            says "running <pid>", then writes GPIO 18 at a steady pace
//                   until SIGTERM, whose handler writes GPIO 17 1000 times,
//                   shuts the module down and calls exit(0)
//   reaper PATH [subreaper]  (a child subreaper first, with the argument)
//                   captures PATH, forks 3 children that end at once, waits
//                   until ECHILD and says "reaped N"
//   many N          N writes to GPIO 17
//   captures N PATH N captures of PATH in turn (simboard_capture, a few
//                   writes, simboard_capture_finish); says "captured K of N"
//                   and "N zombies" (its children ended and not reaped)
//   ring-reuse N PATH  N captures of PATH in turn, each with a few writes,
//                   and after each finish a mapping of the program's own
//                   made where that capture's ring was, then written
//                   whole; says "mapped over K of N" (K those where the
//                   range was free)
//   bigheap MIB PATH  fills MIB MiB of heap, captures PATH, writes the heap
//                   over, says "rewritten" and waits for a line on standard
//                   input
//   term-at-once PIDS PATH  a SIGTERM handler that appends the pid of the
//                   process it runs in to the file PIDS, a capture of PATH,
//                   then SIGTERM to its process group (itself alone) at
//                   once; says "ran <pid>"
//   mappings N PATH a capture of PATH, then N one-page mappings made after
//                   it that do not merge, then "asleep" and a wait for a
//                   line on standard input
//   capture PATH [no-exec]  (with no-exec, no exec allowed from here on,
//                   seccomp refusing it with EPERM) a capture of PATH, 999
//                   writes to GPIO 17, then "finished S" (the finish's
//                   status)
//   chdir-fill DIR PATH  changes into DIR, captures PATH, says "running
//                   <pid>", waits for a line on standard input, makes 1000
//                   writes to GPIO 17 and says "finished S"
//   wild-ring WHAT PATH  a capture of PATH, 500 writes to GPIO 17, then one
//                   bad field written into the capture's ring, as a wild
//                   pointer would (WHAT: line, level, time, count) once
//                   the recorder has taken the changes before it, and,
//                   once the recorder has taken it or gone, 500 more
//                   writes; says "finished S"
//   late-pidns PATH  its children in a PID namespace of their own
//                   (unshare(CLONE_NEWPID), with a user namespace where it
//                   must), then a capture of PATH, 999 writes to GPIO 17,
//                   its finish, then a first child (the namespace's
//                   init) that lives while a second ends with 7; says
//                   "capture S, finish F, child C, forked K" (K 1 when
//                   both forks made children that ended as they should)
//                   (exit status 3 where no namespace can be made)
//   abandon PATH    a capture of PATH, 1000 writes to GPIO 17, then _exit(0):
//                   no finish
//   keep-zombie CMD...  runs CMD and, once it has ended, says "ended" and
//                   waits for a line on standard input before it reaps it
//   exec-second PATH [PATH2]  a capture of PATH, 1000 writes to GPIO 17,
//                   then an exec of itself as "second [PATH2]", which
//                   captures PATH2 (if given), says "second" and waits for a
//                   line on standard input
//   group-start PATH N  in a process group of its own, a thread sends
//                   SIGTERM (whose handler counts) to the group over and
//                   over while N captures of PATH start, take 10 writes and
//                   finish in turn; says "finished K of N"
//   captured PATH   a capture of PATH, then "pid <pid>" and "captured", a wait for a line
//                   on standard input, 10 writes and "finished S"
//   quiet PATH N    a capture of PATH, then N times: a quiet spell of
//                   50 ms, one write, and the time until the file has grown;
//                   says "median U" (microseconds)
//   cancel-write PATH  300000 changes on GPIO 17 in the record, then eight
//                   times: a thread writes them to PATH with
//                   simboard_write_vcd over and over and is cancelled
//                   (deferred) once the file has reached an eighth more of
//                   its whole size than the time before; after each, says
//                   "after cancel N: whole|cut|none, again S" (S the status
//                   of one more write of PATH)
#include "capture_ring.hpp" // the board's own, to write into its ring

#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>
#include <ctime>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Bring-up leaves the lines high: every write here is a change.
void toggle(int line, int times) {
    for (int i = 0; i < times; ++i) {
        DEV_Digital_Write(static_cast<uint16_t>(line), static_cast<uint8_t>(i & 1));
    }
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool wait_for_a_line() {
    char go[16];
    return std::fgets(go, sizeof go, stdin) != nullptr;
}

// This process's children that have ended and are not reaped, but `spare`.
int zombies(pid_t spare) {
    int found = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(proc)) {
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* in = std::fopen(path, "r");
        if (in == nullptr) {
            continue;
        }
        char text[512] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, in);
        std::fclose(in);
        text[n] = '\0';
        const char* after_name = std::strrchr(text, ')'); // the name may hold anything
        char state = 0;
        long pid = 0, parent = 0;
        if (after_name == nullptr || std::sscanf(text, "%ld", &pid) != 1 ||
            std::sscanf(after_name, ") %c %ld", &state, &parent) != 2) {
            continue;
        }
        found += parent == getpid() && state == 'Z' && pid != spare ? 1 : 0;
    }
    closedir(proc);
    return found;
}

// Runs the command and waits for its end without reaping it: *info says
// how it ended. -1 where the wait failed.
pid_t run_unreaped(char** command, siginfo_t* info) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    while (waitid(P_PID, static_cast<id_t>(child), info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return child;
}

int keep_orphans(char** command) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        std::perror("keep-orphans: PR_SET_CHILD_SUBREAPER");
        return 125;
    }
    siginfo_t info{};
    const pid_t child = run_unreaped(command, &info);
    if (child < 0) {
        return 126;
    }
    std::printf("left %d zombies\n", zombies(child));
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

void on_term(int) {
    toggle(17, 1000);
    DEV_ModuleExit();
    std::exit(0);
}

int reaper(const char* path, bool subreaper) {
    if (subreaper && prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        std::perror("reaper: PR_SET_CHILD_SUBREAPER");
        return 125;
    }
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    toggle(17, 100);
    for (int i = 0; i < 3; ++i) {
        if (fork() == 0) {
            _exit(0);
        }
    }
    int reaped = 0;
    for (;;) {
        if (wait(nullptr) > 0) {
            reaped += 1;
        } else if (errno == ECHILD) {
            break;
        } else if (errno != EINTR) {
            return 1;
        }
    }
    std::printf("reaped %d\n", reaped);
    return 0;
}

int captures(int count, const char* path) {
    int captured = 0;
    for (int i = 0; i < count; ++i) {
        if (simboard_capture(path) == SIMBOARD_OK) {
            toggle(17, 10);
            captured += simboard_capture_finish() == SIMBOARD_OK ? 1 : 0;
        }
    }
    std::printf("captured %d of %d\n%d zombies\n", captured, count, zombies(0));
    return 0;
}

unsigned char* volatile g_heap;

int bigheap(size_t mib, const char* path) {
    const size_t bytes = mib << 20;
    auto* heap = static_cast<unsigned char*>(std::malloc(bytes));
    if (heap == nullptr) {
        return 1;
    }
    std::memset(heap, 1, bytes);
    g_heap = heap; // so the first fill is not optimised away
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    std::memset(heap, 2, bytes);
    say("rewritten\n");
    const bool went_on = wait_for_a_line();
    std::free(heap);
    return went_on ? 0 : 1;
}

const char* g_pids; // the file the SIGTERM handler appends to

// Opens the file itself: a process that closed the program's descriptors
// still notes that it ran the handler.
void on_term_note_pid(int) {
    char line[24];
    const int n = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(getpid()));
    const int fd = open(g_pids, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && n > 0) {
        (void)!write(fd, line, static_cast<size_t>(n));
    }
    if (fd >= 0) {
        close(fd);
    }
}

int term_at_once(const char* pids, const char* path) {
    if (setpgid(0, 0) != 0) {
        return 1;
    }
    g_pids = pids;
    struct sigaction note {};
    note.sa_handler = on_term_note_pid;
    sigemptyset(&note.sa_mask);
    if (sigaction(SIGTERM, &note, nullptr) != 0 || simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    kill(0, SIGTERM);
    std::printf("ran %ld\n", static_cast<long>(getpid()));
    return simboard_capture_finish() == SIMBOARD_OK ? 0 : 1;
}

int mappings(long count, const char* path) {
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (long i = 0; i < count; ++i) {
        // Neighbours of different protections never merge into one.
        const int protection = i % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE;
        if (mmap(nullptr, static_cast<size_t>(page), protection, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                 0) == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
    }
    toggle(17, 10);
    say("asleep\n");
    return wait_for_a_line() ? 0 : 1;
}

// From here on execve and execveat fail with EPERM, as a sandbox makes them.
bool refuse_exec() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

int capture(const char* path, bool no_exec) {
    if ((no_exec && !refuse_exec()) || simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    toggle(17, 999);
    std::printf("finished %d\n", simboard_capture_finish());
    return 0;
}

int chdir_fill(const char* dir, const char* path) {
    if (chdir(dir) != 0 || simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    std::printf("running %ld\n", static_cast<long>(getpid()));
    std::fflush(stdout);
    if (!wait_for_a_line()) {
        return 1;
    }
    toggle(17, 1000);
    std::printf("finished %d\n", simboard_capture_finish());
    return 0;
}

// The capture's ring, as this process maps it.
simboard::Ring* ring_of_capture() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return nullptr;
    }
    char line[512];
    unsigned long from = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        found = std::strstr(line, "/memfd:simboard-ring") != nullptr &&
                std::sscanf(line, "%lx-", &from) == 1;
    }
    std::fclose(maps);
    return found ? reinterpret_cast<simboard::Ring*>(from) : nullptr;
}

int wild_ring(std::string_view what, const char* path) {
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    toggle(17, 500);
    simboard::Ring* ring = ring_of_capture();
    if (ring == nullptr) {
        return 1;
    }
    const uint64_t put = ring->put.load();
    // Paced by the recorder: the changes before it taken first.
    for (int i = 0; i < 100000 && ring->taken.load() < put; ++i) {
        usleep(100);
    }
    simboard::RingSlot& slot = ring->slots[put % simboard::kRingSlots];
    slot = simboard::RingSlot{ring->slots[(put - 1) % simboard::kRingSlots].offset_ns + 1, 17, 0};
    if (what == "line") {
        slot.line = 1 << 30;
    } else if (what == "level") {
        slot.level = 7;
    } else if (what == "time") {
        slot.offset_ns = 0;
    }
    ring->put.store(what == "count" ? put + 3 * simboard::kRingSlots : put + 1);
    // Paced by the recorder: until it has taken the change, or ended.
    for (int i = 0;
         i < 100000 && ring->taken.load() <= put && ring->phase.load() < simboard::kStopped; ++i) {
        usleep(100);
    }
    toggle(17, 500);
    std::printf("finished %d\n", simboard_capture_finish());
    return 0;
}

int late_pidns(const char* path) {
    if (unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
        return 3;
    }
    const int captured = simboard_capture(path);
    toggle(17, 999);
    const int finished = simboard_capture_finish();
    // Its first child is the namespace's init, and lives while the second
    // runs: the end of the first ends the namespace.
    int hold[2];
    if (pipe(hold) != 0) {
        return 1;
    }
    const pid_t init = fork();
    if (init == 0) {
        char byte;
        close(hold[1]);
        _exit(read(hold[0], &byte, 1) == 0 ? 0 : 1);
    }
    close(hold[0]);
    const pid_t child = init > 0 ? fork() : -1;
    if (child == 0) {
        _exit(7);
    }
    int status = -1;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    close(hold[1]);
    int init_status = -1;
    const pid_t other = init > 0 && waitpid(init, &init_status, 0) == init ? 1 : 0;
    std::printf("capture %d, finish %d, child %d, forked %d\n", captured, finished,
                child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                other == 1 && WIFEXITED(init_status) && WEXITSTATUS(init_status) == 0 ? 1 : 0);
    return 0;
}

off_t size_of(const char* path);

int abandon(const char* path) {
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    toggle(17, 1000);
    _exit(0);
}

int keep_zombie(char** command) {
    siginfo_t info{};
    const pid_t child = run_unreaped(command, &info);
    if (child < 0) {
        return 126;
    }
    say("ended\n");
    return wait_for_a_line() ? 0 : 1;
}

int exec_second(const char* self, const char* path, const char* second_path) {
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    toggle(17, 1000);
    std::fflush(stdout);
    execl(self, self, "second", second_path, static_cast<char*>(nullptr));
    return 127;
}

volatile sig_atomic_t g_terms;
void count_term(int) { g_terms = g_terms + 1; }
std::atomic<bool> g_signalling;

void* signal_the_group(void*) {
    while (g_signalling.load()) {
        kill(0, SIGTERM);
        sched_yield();
    }
    return nullptr;
}

int group_start(const char* path, int rounds) {
    struct sigaction counted {};
    counted.sa_handler = count_term;
    sigemptyset(&counted.sa_mask);
    if (setpgid(0, 0) != 0 || sigaction(SIGTERM, &counted, nullptr) != 0) {
        return 1;
    }
    g_signalling = true;
    pthread_t sender;
    if (pthread_create(&sender, nullptr, signal_the_group, nullptr) != 0) {
        return 1;
    }
    int finished = 0;
    for (int i = 0; i < rounds; ++i) {
        if (simboard_capture(path) == SIMBOARD_OK) {
            toggle(17, 10);
            finished += simboard_capture_finish() == SIMBOARD_OK ? 1 : 0;
        }
    }
    g_signalling = false;
    pthread_join(sender, nullptr);
    std::printf("finished %d of %d\n", finished, rounds);
    return 0;
}

int captured(const char* path) {
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    std::printf("pid %ld\n", static_cast<long>(getpid()));
    say("captured\n");
    if (!wait_for_a_line()) {
        return 1;
    }
    toggle(17, 10);
    std::printf("finished %d\n", simboard_capture_finish());
    return 0;
}

uint64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int quiet(const char* path, int times) {
    if (simboard_capture(path) != SIMBOARD_OK) {
        return 1;
    }
    std::vector<uint64_t> waits;
    for (int i = 0; i < times; ++i) {
        usleep(50000); // quiet: the recorder dozes
        const off_t before = size_of(path);
        const uint64_t from = now_us();
        DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
        while (size_of(path) == before && now_us() - from < 1000000u) {
            sched_yield();
        }
        waits.push_back(now_us() - from);
    }
    std::sort(waits.begin(), waits.end());
    std::printf("median %llu\n", static_cast<unsigned long long>(waits[waits.size() / 2]));
    return simboard_capture_finish() == SIMBOARD_OK ? 0 : 1;
}

const char* g_write_path;

void* write_over_and_over(void*) {
    for (;;) {
        simboard_write_vcd(g_write_path);
        pthread_testcancel(); // the one place the cancel may act
    }
}

off_t size_of(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_size : -1;
}

// Whether the file ends with its end time: a change ("#time" and a level)
// is written whole, so a file cut short ends with a level, and only a whole
// one with a time alone on its last line.
bool ends_whole(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    char tail[64] = {};
    const off_t size = size_of(path);
    const ssize_t n = fd >= 0 && size > 0 ? pread(fd, tail, sizeof tail - 1,
                                                  size > static_cast<off_t>(sizeof tail - 1)
                                                      ? size - static_cast<off_t>(sizeof tail - 1)
                                                      : 0)
                                          : -1;
    if (fd >= 0) {
        close(fd);
    }
    if (n < 2 || tail[n - 1] != '\n') {
        return false;
    }
    ssize_t at = n - 2;
    while (at > 0 && tail[at] >= '0' && tail[at] <= '9') {
        --at;
    }
    return tail[at] == '#' && (at == 0 || tail[at - 1] == '\n') && at < n - 2;
}

int cancel_write(const char* path) {
    toggle(17, 300000);
    if (simboard_write_vcd(path) != SIMBOARD_OK) {
        return 1;
    }
    const off_t whole = size_of(path); // about: the end time grows
    g_write_path = path;
    for (int n = 0; n < 8; ++n) {
        unlink(path);
        pthread_t writer;
        if (pthread_create(&writer, nullptr, write_over_and_over, nullptr) != 0) {
            return 1;
        }
        // Paced by the writer itself: a cancel at a later point each time.
        while (size_of(path) < whole * n / 8) {
            sched_yield();
        }
        pthread_cancel(writer);
        pthread_join(writer, nullptr);
        const char* state = size_of(path) < 0 ? "none" : ends_whole(path) ? "whole" : "cut";
        std::printf("after cancel %d: %s, again %d\n", n, state, simboard_write_vcd(path));
        std::fflush(stdout);
    }
    return 0;
}

int ring_reuse(int count, const char* path) {
    int mapped = 0;
    for (int i = 0; i < count; ++i) {
        if (simboard_capture(path) != SIMBOARD_OK) {
            return 1;
        }
        void* const ring = ring_of_capture();
        toggle(17, 10);
        if (ring == nullptr || simboard_capture_finish() != SIMBOARD_OK) {
            return 1;
        }
        void* const mine = mmap(ring, sizeof(simboard::Ring), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (mine == ring) {
            std::memset(mine, 0xa5, sizeof(simboard::Ring));
            munmap(mine, sizeof(simboard::Ring));
            ++mapped;
        } else if (mine != MAP_FAILED) {
            munmap(mine, sizeof(simboard::Ring)); // a kernel that took it for a hint
        }
    }
    std::printf("mapped over %d of %d\n", mapped, count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string_view shape = argv[1];
    if (shape == "keep-orphans" && argc > 2) {
        return keep_orphans(argv + 2);
    }
    if (shape == "keep-zombie" && argc > 2) {
        return keep_zombie(argv + 2);
    }
    if (shape == "second") {
        if (argc > 2 && simboard_capture(argv[2]) != SIMBOARD_OK) {
            return 1;
        }
        say("second\n");
        return wait_for_a_line() ? 0 : 1;
    }
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    std::fflush(stdout);
    if (shape == "fill") {
        std::printf("running %ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        if (!wait_for_a_line()) {
            return 1;
        }
        toggle(17, 70000); // an even count: the line ends high, as bring-up left it
        say("filled\n");
    } else if (shape == "term") {
        std::signal(SIGTERM, on_term);
        std::printf("running %ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        for (unsigned i = 0;; ++i) {
            DEV_Digital_Write(18, static_cast<uint8_t>(i & 1));
            if (i % 16 == 15) {
                usleep(1000);
            }
        }
    } else if (shape == "reaper" && argc > 2) {
        return reaper(argv[2], argc > 3 && std::string_view(argv[3]) == "subreaper");
    } else if (shape == "many" && argc > 2) {
        toggle(17, std::atoi(argv[2]));
    } else if (shape == "captures" && argc > 3) {
        return captures(std::atoi(argv[2]), argv[3]);
    } else if (shape == "ring-reuse" && argc > 3) {
        return ring_reuse(std::atoi(argv[2]), argv[3]);
    } else if (shape == "bigheap" && argc > 3) {
        return bigheap(std::strtoul(argv[2], nullptr, 10), argv[3]);
    } else if (shape == "term-at-once" && argc > 3) {
        return term_at_once(argv[2], argv[3]);
    } else if (shape == "capture" && argc > 2) {
        return capture(argv[2], argc > 3 && std::string_view(argv[3]) == "no-exec");
    } else if (shape == "chdir-fill" && argc > 3) {
        return chdir_fill(argv[2], argv[3]);
    } else if (shape == "wild-ring" && argc > 3) {
        return wild_ring(argv[2], argv[3]);
    } else if (shape == "late-pidns" && argc > 2) {
        return late_pidns(argv[2]);
    } else if (shape == "abandon" && argc > 2) {
        return abandon(argv[2]);
    } else if (shape == "exec-second" && argc > 2) {
        return exec_second(argv[0], argv[2], argc > 3 ? argv[3] : nullptr);
    } else if (shape == "group-start" && argc > 3) {
        return group_start(argv[2], std::atoi(argv[3]));
    } else if (shape == "captured" && argc > 2) {
        return captured(argv[2]);
    } else if (shape == "quiet" && argc > 3) {
        return quiet(argv[2], std::atoi(argv[3]));
    } else if (shape == "cancel-write" && argc > 2) {
        return cancel_write(argv[2]);
    } else if (shape == "mappings" && argc > 3) {
        return mappings(std::atol(argv[2]), argv[3]);
    } else {
        return 2;
    }
    return 0;
}
