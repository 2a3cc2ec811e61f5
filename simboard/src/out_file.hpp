// SPDX-License-Identifier: MIT
// Files the board writes (waveform captures), made safe for the programs
// that run on it: the destination is resolved once, an existing path that
// is not a regular file we may write is left alone, the data goes to an
// unnamed file (O_TMPFILE) that is linked into place only when whole, so
// nothing is ever left half-written or under a temporary name, and a file
// size limit makes a write fail instead of killing the program (SIGXFSZ).
#pragma once

#include <cstddef>
#include <cstdint>

namespace simboard {

// A resolved destination: its directory, held open, and the name in it.
struct Target {
    int dir = -1;
    char name[256] = {};
    char shown[4096] = {}; // the path as given, for messages
};

// Resolves `path` against the current directory now. On refusal prints one
// message on standard error (what and why) and returns false.
bool resolve_target(const char* path, Target& target);
void close_target(Target& target);

// An unnamed file in the target's directory, created with the umask
// honoured; -1 with errno set when the filesystem cannot make one.
int open_unnamed(const Target& target, bool readable = false);

// Links a whole unnamed file into place, replacing a regular file of that
// name. Returns 0 or an errno value.
int publish(int fd, const Target& target);

// Writes everything or fails with an errno value (EFBIG past a size limit).
int write_fully(int fd, const void* data, size_t size);

// A buffered writer on a file descriptor, in static or automatic storage.
class Writer {
  public:
    // cppcheck-suppress uninitMemberVar ; the buffer is filled before it is read
    constexpr explicit Writer(int fd) noexcept : fd_(fd) {}
    // Starts over on another file.
    void reset(int fd) {
        fd_ = fd;
        error_ = 0;
        used_ = 0;
    }
    void put(const char* text, size_t size);
    void put(const char* text);
    void put(char c) { put(&c, 1); }
    void put_number(uint64_t n);
    // 0, or the errno value of the first failure.
    int flush();
    [[nodiscard]] int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
    size_t used_ = 0;
    char buf_[16384];
};

// Prints the board's one-line complaint about a file.
void complain(const char* path, const char* what, int error);

} // namespace simboard
