// SPDX-License-Identifier: MIT
// Files the board writes (waveform captures), made safe for the programs
// that run on it: the destination is resolved once, an existing path that
// is not a regular file we may write is left alone, a path too long for the
// system is refused rather than cut, the board's descriptors never take the
// program's standard ones (0, 1, 2), one file has one writer at a time (its
// lock), and a file size limit makes a write fail instead of killing the
// program (SIGXFSZ).
#pragma once

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace simboard {

// A resolved destination: its directory, held open, and the name in it.
struct Target {
    int dir = -1;
    char name[NAME_MAX + 1] = {};
    char shown[PATH_MAX] = {}; // the path as given, for messages
};

// Resolves `path` against the current directory now. On refusal prints one
// message on standard error (what and why) and returns false.
bool resolve_target(const char* path, Target& target);
void close_target(Target& target);

// Opens the target for appending, creating it with the umask honoured, takes
// the file's lock (one writer at a time: a second capture of the same file,
// from this program or another, is refused before it changes anything),
// then empties it: a descriptor, or -1 after one message on standard error.
// The lock lasts as long as the descriptor, or any copy of it, is open.
int create_file(const Target& target);

// Removes the target if it is still the file `fd` has open.
void remove_file(const Target& target, int fd);

// For its scope, a cancel of the calling thread waits: it acts at the
// thread's next cancellation point after, so that a file being written
// (open, write, close: each a cancellation point) is never left cut, nor
// its descriptor, and so its lock, left open.
class CancelHeld {
  public:
    CancelHeld();
    ~CancelHeld();
    CancelHeld(const CancelHeld&) = delete;
    CancelHeld& operator=(const CancelHeld&) = delete;

  private:
    int caller_;
};

// For its scope, SIGXFSZ is held (and a cancel, as above): growing a file past the size limit fails
// with EFBIG instead of ending the program, and the signal that raised is
// taken off at the end.
class FileSizeSignalHeld {
  public:
    FileSizeSignalHeld();
    ~FileSizeSignalHeld();
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  private:
    CancelHeld no_cancel_;
    sigset_t xfsz_;
    sigset_t caller_;
};

// Writes everything at `offset` (at the file's end, on a descriptor open for
// appending) or fails with an errno value (EFBIG past a size limit,
// ENOSPC); *written says how much did reach the file either way.
int write_at(int fd, const void* data, size_t size, uint64_t offset, size_t* written);

// Prints the board's one-line complaint about a file: what failed, and the
// errno value's text unless `error` is 0.
void complain(const char* path, const char* what, int error);

// One line on standard error with a single write, taking no lock and
// allocating nothing: it serves the capture's recorder process as well,
// which may hold no lock of the program's. `text` holds `length` bytes of
// a line formatted into a buffer of `cap`.
void say_text(char* text, int length, size_t cap);
template <class... Args> void say(const char* format, Args... args) {
    char text[PATH_MAX + 512]; // a message names at most one path
    say_text(text, std::snprintf(text, sizeof text, format, args...), sizeof text);
}

} // namespace simboard
