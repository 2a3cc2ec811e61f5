// SPDX-License-Identifier: MIT
// The processes a test starts, and everything they start in turn, end with
// the test. A command runs as `/bin/sh -c command` in a process group of its
// own, with standard output on a pipe read up to a deadline; at the deadline
// the whole group is killed, and a guard process kills it too when the test
// program ends any other way (ctest's SIGKILL at the time limit included).
// The test program is the child subreaper of
// everything below it (set once, before main), so a process that leaves its
// group or loses its parent (a double-forked helper such as the board's
// capture recorder, qemu-user's forked children, a program's child that
// outlives it) comes back to the test, which waits a little for it to end
// by itself and then kills it. After every test, whatever is still running
// below the test program is given the same short wait and then killed, and
// the test fails naming it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace devtest {

using Seconds = std::chrono::duration<double>;

// Well below the 120 s every GoogleTest case has, so a command that hangs
// is reported as such, by name, before the test itself is stopped.
constexpr Seconds kCommandDeadline{90};
// How long what a command left running may take to end by itself once the
// command's shell has ended: long enough for the capture's recorder to end
// the file on a busy machine under emulation.
constexpr Seconds kLeftoverGrace{10};

// How a command ended.
enum class Ended {
    Exited,     // the shell exited: `code` is its exit status
    Signalled,  // the shell was ended by a signal: `code` is the signal
    TimedOut,   // the deadline passed: the group and its leftovers were killed
    NotStarted, // no pipe or no fork: `code` is errno
};

struct CommandResult {
    Ended ended = Ended::NotStarted;
    int code = -1;
    std::string out;                 // standard output, whole
    std::vector<std::string> killed; // leftovers that had to be killed, "pid (name)"
    // A line for a failure message: "exit status 3", "timed out after 90 s" ...
    std::string describe() const;
};

struct CommandOptions {
    Seconds deadline = kCommandDeadline;
    Seconds grace = kLeftoverGrace;
    bool pipe_stdin = false; // else standard input is the test's own
    bool capture = true;     // else standard output is the test's own
};

// One running command, for a test that talks to it as it runs; the
// destructor kills what is left of it.
class ChildProcess {
  public:
    explicit ChildProcess(const std::string& command, CommandOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return shell_ > 0; }
    // Reads standard output until `text` ends a line (true), or until end of
    // file or the deadline (false).
    bool read_line_with(const std::string& text);
    bool write_stdin(const std::string& bytes);
    void close_stdin();
    // Reads to the end, waits for the shell and for what it left, within
    // the deadline and the grace; the group is killed at the deadline.
    CommandResult finish();
    const std::string& output() const { return result_.out; }

  private:
    bool past_deadline() const;
    // Reads what is there, waiting at most `wait`; false at end of file.
    bool read_some(std::chrono::milliseconds wait);
    void reap_shell(bool block);
    void kill_group();

    CommandOptions options_;
    std::string command_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<pid_t> before_; // the test's children before this one began
    pid_t shell_ = -1;
    int from_ = -1;
    int to_ = -1;
    bool reaped_ = false;
    bool finished_ = false;
    size_t scanned_ = 0; // of result_.out, for read_line_with
    CommandResult result_;
};

// The shell command that runs `command` (its last word a program, for the
// exec) in `folder`, with its standard error to the file `err`:
// cd 'FOLDER'; exec COMMAND 2>'ERR'. A path may hold a space, not a quote.
std::string in_folder(const std::string& folder, const std::string& command,
                      const std::string& err);

// Runs a command to the end, as above.
CommandResult run_command(const std::string& command, CommandOptions options = {});

// The group `group` (a process that leads one: a capture's recorder, in a
// session of its own) is killed with the test program, however that ends,
// as the commands' groups are; until unguard_group(). For a process a test
// holds stopped, which would never end by itself.
void guard_group(pid_t group);
void unguard_group(pid_t group);

// Runs a shell command and returns what it printed on standard output;
// *status is its exit status, or -1 if the shell was ended by a signal or
// could not start, or kTimedOut. A time-out or a leftover that had to be
// killed fails the test, with the command in the message.
constexpr int kTimedOut = -2;
std::string run(const std::string& command, int* status = nullptr);

// The same with standard output left to the test's own: the exit status
// (0 for success), as std::system's callers test it.
int shell(const std::string& command);

// Waits up to `grace` for every process below the test program to end by
// itself (reaping each), then kills whatever remains, and what that leaves
// in turn; "pid (name)" of each one killed. Commands still running through
// a ChildProcess, and `spare`, are left alone.
std::vector<std::string> end_descendants(Seconds grace = kLeftoverGrace,
                                         const std::vector<pid_t>& spare = {});

} // namespace devtest
