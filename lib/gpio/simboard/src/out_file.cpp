// SPDX-License-Identifier: MIT
#include "out_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

void say_text(char* text, int length, size_t cap) {
    if (length <= 0) {
        return;
    }
    size_t n = static_cast<size_t>(length) < cap ? static_cast<size_t>(length) : cap - 1;
    text[n - 1] = '\n'; // a message cut short still ends its line
    const ssize_t ignored = write(STDERR_FILENO, text, n);
    (void)ignored;
}

void complain(const char* path, const char* what, int error) {
    if (error != 0) {
        say("simboard: waveforms not written to %s: %s: %s\n", path, what, strerrordesc_np(error));
    } else {
        say("simboard: waveforms not written to %s: %s\n", path, what);
    }
}

namespace {

// A program may start with its standard descriptors closed: the board's
// own then move above them, so that nothing the program prints lands in a
// capture, and nothing the board writes in the program's output.
int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// Why an existing path may not be replaced, or nullptr when it may (or
// there is none).
const char* refusal(const Target& t) {
    struct stat st {};
    if (fstatat(t.dir, t.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        return "it exists and is not a regular file (a device, FIFO, symbolic link or folder); "
               "left alone";
    }
    // Root may write anything: a file without a write bit still says no.
    if ((st.st_mode & 0222) == 0 || faccessat(t.dir, t.name, W_OK, AT_EACCESS) != 0) {
        return "it is a read-only file; left alone";
    }
    return nullptr;
}

} // namespace

bool resolve_target(const char* path, Target& target) {
    close_target(target);
    const size_t length = std::strlen(path);
    if (length >= sizeof target.shown) {
        std::fprintf(stderr, "simboard: waveforms not written to a path of %zu characters: %s\n",
                     length, std::strerror(ENAMETOOLONG));
        return false;
    }
    std::memcpy(target.shown, path, length + 1);
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        complain(path, "not a file name", 0);
        return false;
    }
    if (std::strlen(name) >= sizeof target.name) {
        complain(path, "its file name", ENAMETOOLONG);
        return false;
    }
    char dir[PATH_MAX];
    if (slash == nullptr) {
        std::memcpy(dir, ".", 2);
    } else if (slash == path) {
        std::memcpy(dir, "/", 2);
    } else {
        std::memcpy(dir, path, static_cast<size_t>(slash - path));
        dir[slash - path] = '\0';
    }
    target.dir = above_standard(open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (target.dir < 0) {
        complain(path, "opening its folder", errno);
        return false;
    }
    std::memcpy(target.name, name, std::strlen(name) + 1);
    if (const char* why = refusal(target)) {
        complain(path, why, 0);
        close_target(target);
        return false;
    }
    return true;
}

void close_target(Target& target) {
    if (target.dir >= 0) {
        close(target.dir);
    }
    target.dir = -1;
}

int create_file(const Target& target) {
    // Not following a link, not waiting on a FIFO, and checked again once
    // open: what was resolved may have been replaced since. For appending,
    // so that a write after someone else cut the file lands where the file
    // now ends, and shows.
    const int fd = above_standard(
        openat(target.dir, target.name,
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd < 0) {
        complain(target.shown, "creating it", errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        complain(target.shown, "it is not a regular file; left alone", 0);
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        complain(target.shown,
                 errno == EWOULDBLOCK ? "another capture is writing it (this program's or "
                                        "another's); left alone"
                                      : "locking it",
                 errno == EWOULDBLOCK ? 0 : errno);
        close(fd);
        return -1;
    }
    if (ftruncate(fd, 0) != 0) {
        complain(target.shown, "emptying it", errno);
        close(fd);
        return -1;
    }
    return fd;
}

void remove_file(const Target& target, int fd) {
    struct stat open_file {};
    struct stat named {};
    if (fstat(fd, &open_file) == 0 &&
        fstatat(target.dir, target.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
        unlinkat(target.dir, target.name, 0);
    }
}

CancelHeld::CancelHeld() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_); }

CancelHeld::~CancelHeld() { pthread_setcancelstate(caller_, nullptr); }

FileSizeSignalHeld::FileSizeSignalHeld() {
    sigemptyset(&xfsz_);
    sigaddset(&xfsz_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz_, &caller_);
}

FileSizeSignalHeld::~FileSizeSignalHeld() {
    const timespec now{0, 0};
    while (sigtimedwait(&xfsz_, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &caller_, nullptr);
}

int write_at(int fd, const void* data, size_t size, uint64_t offset, size_t* written) {
    const FileSizeSignalHeld held;
    const char* p = static_cast<const char*>(data);
    int error = 0;
    *written = 0;
    while (*written < size) {
        const ssize_t n =
            pwrite(fd, p + *written, size - *written, static_cast<off_t>(offset + *written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        *written += static_cast<size_t>(n);
    }
    return error;
}

} // namespace simboard
