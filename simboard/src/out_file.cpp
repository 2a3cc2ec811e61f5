// SPDX-License-Identifier: MIT
#include "out_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

void complain(const char* path, const char* what, int error) {
    if (error != 0) {
        std::fprintf(stderr, "simboard: waveforms not written to %s: %s: %s\n", path, what,
                     std::strerror(error));
    } else {
        std::fprintf(stderr, "simboard: waveforms not written to %s: %s\n", path, what);
    }
}

namespace {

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

// Every catchable signal held off for the few calls that put a file in
// place, so no handler can end the program between them.
struct SignalsHeld {
    sigset_t saved;
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

} // namespace

bool resolve_target(const char* path, Target& target) {
    close_target(target);
    std::snprintf(target.shown, sizeof target.shown, "%s", path);
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        std::strlen(name) >= sizeof target.name) {
        complain(path, "not a file name", 0);
        return false;
    }
    char dir[4096];
    if (slash == nullptr) {
        std::snprintf(dir, sizeof dir, ".");
    } else if (slash == path) {
        std::snprintf(dir, sizeof dir, "/");
    } else {
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
    }
    target.dir = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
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

int open_unnamed(const Target& target, bool readable) {
    return openat(target.dir, ".", O_TMPFILE | (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC, 0666);
}

int publish(int fd, const Target& target) {
    if (const char* why = refusal(target)) {
        complain(target.shown, why, 0);
        return EEXIST;
    }
    if (fsync(fd) != 0) {
        return errno;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    SignalsHeld held;
    if (linkat(AT_FDCWD, self, target.dir, target.name, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != EEXIST) {
        return errno;
    }
    // A regular file is there: link beside it, then rename over it, so
    // the old file is replaced whole or not at all.
    char beside[300];
    std::snprintf(beside, sizeof beside, ".%.200s.%d.simboard", target.name,
                  static_cast<int>(getpid()));
    unlinkat(target.dir, beside, 0);
    if (linkat(AT_FDCWD, self, target.dir, beside, AT_SYMLINK_FOLLOW) != 0) {
        return errno;
    }
    if (renameat(target.dir, beside, target.dir, target.name) != 0) {
        const int error = errno;
        unlinkat(target.dir, beside, 0);
        return error;
    }
    return 0;
}

int write_fully(int fd, const void* data, size_t size) {
    // SIGXFSZ held, so a write past the size limit fails with EFBIG instead
    // of ending the program; the signal it raised is then taken off.
    sigset_t xfsz;
    sigset_t saved;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, &saved);
    const char* p = static_cast<const char*>(data);
    int error = 0;
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    if (error == EFBIG) {
        const timespec now{0, 0};
        while (sigtimedwait(&xfsz, nullptr, &now) == SIGXFSZ) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error;
}

void Writer::put(const char* text, size_t size) {
    while (size > 0 && error_ == 0) {
        if (used_ == sizeof buf_) {
            flush();
        }
        size_t n = sizeof buf_ - used_;
        if (n > size) {
            n = size;
        }
        std::memcpy(buf_ + used_, text, n);
        used_ += n;
        text += n;
        size -= n;
    }
}

void Writer::put(const char* text) { put(text, std::strlen(text)); }

void Writer::put_number(uint64_t n) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    put(digits + at, sizeof digits - at);
}

int Writer::flush() {
    if (error_ == 0 && used_ > 0) {
        error_ = write_fully(fd_, buf_, used_);
    }
    used_ = 0;
    return error_;
}

} // namespace simboard
