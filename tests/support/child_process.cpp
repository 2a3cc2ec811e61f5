// SPDX-License-Identifier: MIT
#include "child_process.hpp"
#include "proc_stat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devtest {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The shells of the commands running through a ChildProcess: their
// processes are theirs to end, not leftovers.
std::vector<pid_t>& live_shells() {
    static std::vector<pid_t> shells;
    return shells;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The guard of the commands' groups: a process of the test program's own
// that does nothing but wait for the test program to go, and then kills
// the group of every command still running. ctest stops a test that runs
// out of time with SIGKILL, which leaves the test program no say; without
// the guard a command in a group of its own (valgrind, qemu, a program
// under test) would run on, adopted by init. It learns of the groups on a
// pipe, one pid_t a record (a group to kill, or minus one that ended), and
// of the test program's end by the pipe's end: the test program alone
// holds the writing end (close-on-exec, so no command keeps it).
class GroupGuard {
  public:
    static GroupGuard& get() {
        static GroupGuard guard;
        return guard;
    }
    pid_t pid() const { return pid_; }
    // Async-signal-safe: a command's child says so itself, before its exec,
    // so that no moment passes in which it runs unguarded.
    void tell(pid_t record) const {
        struct stat st {};
        if (to_ >= 0 && fstat(to_, &st) == 0 && st.st_ino == pipe_ && S_ISFIFO(st.st_mode)) {
            while (write(to_, &record, sizeof record) < 0 && errno == EINTR) {
            }
        }
    }

  private:
    GroupGuard() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            watch(ends[0]);
        }
        close(ends[0]);
        if (pid < 0) {
            close(ends[1]);
            return;
        }
        pid_ = pid;
        // Far from the low numbers a test opens, closes and reuses.
        to_ = fcntl(ends[1], F_DUPFD_CLOEXEC, 700);
        close(ends[1]);
        struct stat st {};
        pipe_ = to_ >= 0 && fstat(to_, &st) == 0 ? st.st_ino : 0;
    }

    // The guard itself, forked from a test program that may have threads:
    // only async-signal-safe calls. In a group of its own, deaf to what a
    // terminal or a test sends, holding none of the test program's files.
    [[noreturn]] static void watch(int from) {
        setpgid(0, 0);
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
            signal(sig, SIG_IGN);
        }
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(null, fd);
        }
        dup2(from, 3);
        if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0) { // a kernel or emulator without it
            for (int fd = 4; fd < 4096; ++fd) {
                close(fd);
            }
        }
        pid_t groups[1024];
        size_t count = 0;
        for (;;) {
            pid_t record = 0;
            const ssize_t n = read(3, &record, sizeof record);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n != static_cast<ssize_t>(sizeof record)) {
                break; // the test program has ended
            }
            size_t at = 0;
            const pid_t group = record > 0 ? record : -record;
            while (at < count && groups[at] != group) {
                ++at;
            }
            if (record > 0 && at == count && count < sizeof groups / sizeof groups[0]) {
                groups[count++] = group;
            } else if (record < 0 && at < count) {
                groups[at] = groups[--count];
            }
        }
        for (size_t i = 0; i < count; ++i) {
            kill(-groups[i], SIGKILL);
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int to_ = -1;
    ino_t pipe_ = 0;
};

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
    char state;
};

// Every process on the machine.
std::vector<ProcessEntry> processes() {
    std::vector<ProcessEntry> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return all;
    }
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (const std::optional<ProcStat> stat = proc_stat(pid)) {
            all.push_back(ProcessEntry{pid, stat->parent, stat->group, stat->state});
        }
    }
    closedir(proc);
    return all;
}

// "pid (command line)", for the messages.
std::string describe_process(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    if (line.size() > 160) {
        line = line.substr(0, 157) + "...";
    }
    return std::to_string(pid) + " (" + (line.empty() ? "ended" : line) + ")";
}

// The test program's own children that are nobody else's to end.
std::vector<ProcessEntry> leftovers(const std::vector<ProcessEntry>& all,
                                    const std::vector<pid_t>& spare) {
    const pid_t self = getpid();
    std::vector<ProcessEntry> found;
    for (const ProcessEntry& p : all) {
        if (p.parent == self && !contains(spare, p.pid) && !contains(live_shells(), p.pid) &&
            p.pid != GroupGuard::get().pid()) {
            found.push_back(p);
        }
    }
    return found;
}

// Reaps the leftovers that have ended; whether any is still running.
bool reap(const std::vector<ProcessEntry>& found) {
    bool running = false;
    for (const ProcessEntry& p : found) {
        int raw = 0;
        if (waitpid(p.pid, &raw, WNOHANG | __WALL) == 0) {
            running = true;
        }
    }
    return running;
}

// SIGKILL to a leftover and everything below it, and to each group one of
// them leads (a recorder in its own session, `timeout`); never to the test
// program's own group.
void kill_tree(const std::vector<ProcessEntry>& all, pid_t top) {
    std::vector<pid_t> tree{top};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const ProcessEntry& p : all) {
            if (p.parent == tree[i] && !contains(tree, p.pid)) {
                tree.push_back(p.pid);
            }
        }
    }
    const pid_t own_group = getpgrp();
    for (const ProcessEntry& p : all) {
        if (contains(tree, p.pid) && p.group == p.pid && p.group != own_group) {
            kill(-p.group, SIGKILL);
        }
    }
    for (const pid_t pid : tree) {
        kill(pid, SIGKILL);
    }
}

std::vector<std::string> end_below(Seconds grace, const std::vector<pid_t>& spare,
                                   const std::function<void()>& meanwhile) {
    std::vector<std::string> killed;
    std::vector<pid_t> told; // killed already, not yet reaped
    const Clock::time_point give_up =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(grace);
    // A killed process ends at once; what it leaves comes back to the test
    // program and is killed in turn. Bounded all the same.
    const Clock::time_point last = give_up + std::chrono::seconds(10);
    for (;;) {
        const std::vector<ProcessEntry> all = processes();
        const std::vector<ProcessEntry> found = leftovers(all, spare);
        if (!reap(found)) {
            return killed;
        }
        const Clock::time_point now = Clock::now();
        if (now >= give_up) {
            for (const ProcessEntry& p : found) {
                if (p.state != 'Z' && !contains(told, p.pid)) {
                    killed.push_back(describe_process(p.pid));
                    told.push_back(p.pid);
                }
                kill_tree(all, p.pid);
            }
        }
        if (now >= last) {
            killed.emplace_back("and some that would not end");
            return killed;
        }
        if (meanwhile) {
            meanwhile();
        }
        std::this_thread::sleep_for(milliseconds(now >= give_up ? 2 : 10));
    }
}

std::vector<pid_t> children_now() {
    std::vector<pid_t> pids;
    for (const ProcessEntry& p : leftovers(processes(), {})) {
        pids.push_back(p.pid);
    }
    return pids;
}

std::string seconds_text(Seconds s) {
    std::ostringstream text;
    text << s.count() << " s";
    return text.str();
}

std::string list_of(const std::vector<std::string>& killed) {
    std::string list;
    for (const std::string& k : killed) {
        list += "\n  " + k;
    }
    return list;
}

} // namespace

std::string CommandResult::describe() const {
    switch (ended) {
    case Ended::Exited: return "exit status " + std::to_string(code);
    case Ended::Signalled: return std::string("ended by ") + strsignal(code);
    case Ended::TimedOut: return "timed out: its process group and what it left were killed";
    case Ended::NotStarted: return std::string("not started: ") + std::strerror(code);
    }
    return "?";
}

ChildProcess::ChildProcess(const std::string& command, CommandOptions options)
    : options_(options), command_(command),
      deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(options.deadline)),
      before_(children_now()) {
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if ((options_.capture && pipe2(out, O_CLOEXEC) != 0) ||
        (options_.pipe_stdin && pipe2(in, O_CLOEXEC) != 0)) {
        result_.code = errno;
        for (const int fd : {out[0], out[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return;
    }
    const GroupGuard& guard = GroupGuard::get();
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
        // Only what is safe between fork and exec: a group of its own that
        // the guard knows, the pipes as its standard streams, and the shell.
        setpgid(0, 0);
        guard.tell(getpid());
        if (out[1] >= 0) {
            dup2(out[1], STDOUT_FILENO);
        }
        if (in[0] >= 0) {
            dup2(in[0], STDIN_FILENO);
        }
        execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int saved = errno;
    for (const int fd : {out[1], in[0]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    from_ = out[0];
    to_ = in[1];
    if (pid < 0) {
        result_.code = saved;
        close_stdin();
        if (from_ >= 0) {
            close(from_);
            from_ = -1;
        }
        return;
    }
    // Here too, so the group exists before anything is sent to it.
    setpgid(pid, pid);
    shell_ = pid;
    live_shells().push_back(pid);
}

ChildProcess::~ChildProcess() {
    if (started() && !finished_) {
        kill_group();
        reap_shell(true);
        end_below(Seconds(0), before_, {});
    }
    close_stdin();
    if (from_ >= 0) {
        close(from_);
    }
    if (started()) {
        GroupGuard::get().tell(-shell_); // killed or ended by now
    }
    auto& shells = live_shells();
    shells.erase(std::remove(shells.begin(), shells.end(), shell_), shells.end());
}

bool ChildProcess::past_deadline() const { return Clock::now() >= deadline_; }

bool ChildProcess::read_some(milliseconds wait) {
    if (from_ < 0) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
        return true; // nothing yet (or a signal): still open
    }
    char chunk[4096];
    const ssize_t n = read(from_, chunk, sizeof chunk);
    if (n > 0) {
        result_.out.append(chunk, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    close(from_);
    from_ = -1;
    return false;
}

void ChildProcess::reap_shell(bool block) {
    if (reaped_ || !started()) {
        return;
    }
    int raw = 0;
    pid_t got = 0;
    do {
        got = waitpid(shell_, &raw, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == shell_) {
        reaped_ = true;
        if (WIFEXITED(raw)) {
            result_.ended = Ended::Exited;
            result_.code = WEXITSTATUS(raw);
        } else {
            result_.ended = Ended::Signalled;
            result_.code = WTERMSIG(raw);
        }
    } else if (got < 0) {
        reaped_ = true; // not ours any more: nothing to wait for
    }
}

void ChildProcess::kill_group() {
    if (started()) {
        kill(-shell_, SIGKILL);
        kill(shell_, SIGKILL); // in case the group was never made
    }
}

bool ChildProcess::read_line_with(const std::string& text) {
    for (;;) {
        for (size_t end; (end = result_.out.find('\n', scanned_)) != std::string::npos;) {
            const bool found = result_.out.find(text, scanned_) < end;
            scanned_ = end + 1;
            if (found) {
                return true;
            }
        }
        if (from_ < 0 || past_deadline()) {
            return false;
        }
        read_some(milliseconds(50));
    }
}

bool ChildProcess::write_stdin(const std::string& bytes) {
    if (to_ < 0) {
        return false;
    }
    // A command that has ended gets EPIPE, not the test program SIGPIPE.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t n = write(to_, bytes.data(), bytes.size());
    if (n < 0 && errno == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return n == static_cast<ssize_t>(bytes.size());
}

void ChildProcess::close_stdin() {
    if (to_ >= 0) {
        close(to_);
        to_ = -1;
    }
}

CommandResult ChildProcess::finish() {
    if (!started() || finished_) {
        return result_;
    }
    close_stdin();
    // Until the shell has ended and standard output is closed, or the
    // deadline. Leftovers that end meanwhile are reaped: the capture's
    // recorder waits until its program is gone, zombie included.
    int ticks = 0;
    while (!past_deadline() && !(reaped_ && from_ < 0)) {
        read_some(milliseconds(20));
        reap_shell(false);
        if (reaped_ && from_ >= 0) {
            break; // a leftover holds the pipe: it has the grace to end
        }
        if (++ticks % 5 == 0) {
            reap(leftovers(processes(), before_));
        }
    }
    // What leftovers write meanwhile is read, so a full pipe never keeps
    // one from ending.
    const auto drain = [this] {
        for (size_t had = 0; from_ >= 0 && had != result_.out.size();) {
            had = result_.out.size();
            read_some(milliseconds(0));
        }
    };
    if (!reaped_) {
        kill_group();
        reap_shell(true);
        result_.ended = Ended::TimedOut;
        result_.code = -1;
        result_.killed = end_below(Seconds(0), before_, drain);
    } else {
        result_.killed = end_below(options_.grace, before_, drain);
    }
    // Whatever held the pipe has ended or been killed by now.
    const Clock::time_point drain_end = Clock::now() + std::chrono::seconds(5);
    while (from_ >= 0 && Clock::now() < drain_end) {
        read_some(milliseconds(50));
    }
    finished_ = true;
    return result_;
}

std::string in_folder(const std::string& folder, const std::string& command,
                      const std::string& err) {
    return "cd '" + folder + "'; exec " + command + " 2>'" + err + "'";
}

void guard_group(pid_t group) {
    if (group > 0) {
        GroupGuard::get().tell(group);
    }
}

void unguard_group(pid_t group) {
    if (group > 0) {
        GroupGuard::get().tell(-group);
    }
}

CommandResult run_command(const std::string& command, CommandOptions options) {
    ChildProcess child(command, options);
    return child.finish();
}

namespace {

int status_of(const CommandResult& r, const std::string& command, const CommandOptions& options) {
    if (r.ended == Ended::TimedOut) {
        ADD_FAILURE() << "timed out after " << seconds_text(options.deadline)
                      << " (its process group and what it left were killed): " << command
                      << "\nit printed: " << r.out;
        return kTimedOut;
    }
    if (!r.killed.empty()) {
        ADD_FAILURE() << "still running " << seconds_text(options.grace)
                      << " after its shell ended, killed:" << list_of(r.killed)
                      << "\ncommand: " << command;
    }
    if (r.ended == Ended::NotStarted) {
        ADD_FAILURE() << r.describe() << ": " << command;
    }
    return r.ended == Ended::Exited ? r.code : -1;
}

} // namespace

std::string run(const std::string& command, int* status) {
    const CommandOptions options;
    const CommandResult r = run_command(command, options);
    const int code = status_of(r, command, options);
    if (status != nullptr) {
        *status = code;
    }
    return r.out;
}

int shell(const std::string& command) {
    CommandOptions options;
    options.capture = false;
    return status_of(run_command(command, options), command, options);
}

std::vector<std::string> end_descendants(Seconds grace, const std::vector<pid_t>& spare) {
    return end_below(grace, spare, {});
}

namespace {

// After every test, nothing it started is left running: what is still
// there gets the grace to end, and is then killed and fails the test. The
// failure lands on the test that just ended: GoogleTest calls the
// listeners' OnTestEnd last one first, so this one runs before the printer
// reports the result.
class EndOfTest : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { before_ = children_now(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::vector<std::string> killed = end_descendants(kLeftoverGrace, before_);
        if (!killed.empty()) {
            ADD_FAILURE() << "still running " << seconds_text(kLeftoverGrace)
                          << " after the test, killed:" << list_of(killed);
        }
    }

  private:
    std::vector<pid_t> before_;
};

// The settings a user may have exported for the board and the library
// (SIMBOARD_VCD, SIMBOARD_SETUP_RESULT, DEVCONFIG_GPIOCHIP ...) are not the
// tests': each test sets what it needs, in its own process or in a
// command's environment.
void forget_the_users_settings() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("SIMBOARD_", 0) == 0 || entry.rfind("DEVCONFIG_", 0) == 0) {
            names.push_back(entry.substr(0, entry.find('=')));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
}

// Before main: the test program adopts every orphan below it, so nothing it
// starts slips out of its reach (qemu-user's forked children and the
// capture's recorder included). GoogleTest registers its tests at the same
// point, so its listener list is there to add to.
const bool g_adopts_orphans = [] {
    forget_the_users_settings();
    prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndOfTest);
    return true;
}();

} // namespace

} // namespace devtest
