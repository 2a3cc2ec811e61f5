// SPDX-License-Identifier: MIT
// Files the board writes (waveform captures), made safe for the programs
// that run on it: the destination is resolved once, an existing path that
// is not a regular file we may write is left alone, a path too long for the
// system is refused rather than cut, the board's descriptors never take the
// program's standard ones (0, 1, 2), and a file size limit makes a write
// fail instead of killing the program (SIGXFSZ).
#pragma once

#include <climits>
#include <cstddef>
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

// Creates the target, or empties the regular file that is there, for
// reading and appending, with the umask honoured: a descriptor, or -1 after
// one message on standard error.
int create_file(const Target& target);

// Removes the target if it is still the file `fd` has open.
void remove_file(const Target& target, int fd);

// Appends everything or fails with an errno value (EFBIG past a size limit).
int append_fully(int fd, const void* data, size_t size);

// Prints the board's one-line complaint about a file: what failed, and the
// errno value's text unless `error` is 0.
void complain(const char* path, const char* what, int error);

} // namespace simboard
