// SPDX-License-Identifier: MIT
#include "vcd_writer.hpp"

#include <simboard/simboard.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

namespace {

// What a reader sees whole: one write within a page of the page cache.
constexpr size_t kPage = 4096;
static_assert(kVcdHeaderBytes % kPage == 0, "the changes start on a page of their own");

// Why the file is no longer the one this writer created and wrote, or
// nullptr while it is.
const char* changed_by_others(const VcdWriter& w) {
    struct stat open_file {};
    struct stat named {};
    if (fstat(w.fd, &open_file) != 0) {
        return "it could not be looked at";
    }
    if (open_file.st_nlink == 0) {
        return "the file was removed, or another moved in its place";
    }
    // A recorder that gave up its privileges may no longer search a folder
    // its program could: then the name cannot be looked at, and is not.
    const bool looked = fstatat(w.target.dir, w.target.name, &named, AT_SYMLINK_NOFOLLOW) == 0;
    if ((!looked && errno != EACCES) ||
        (looked && (named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino))) {
        return "the file was moved away or replaced";
    }
    if (static_cast<uint64_t>(open_file.st_size) != w.size) {
        return "the file was cut short or written by another program";
    }
    return nullptr;
}

// Whether the file still ends where this writer's last write ended.
bool still_as_written(const VcdWriter& w, uint64_t size) {
    struct stat st {};
    return fstat(w.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
}

// The changes in the first `bytes` of the batch: a '#' starts each.
uint64_t changes_in(const char* text, size_t bytes) {
    uint64_t n = 0;
    for (size_t i = 0; i < bytes; ++i) {
        n += text[i] == '#' ? 1 : 0;
    }
    return n;
}

// The offset of the change whose text starts at `text` ("#<digits>").
uint64_t offset_at(const char* text) {
    uint64_t n = 0;
    for (const char* p = text + 1; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
    }
    return n;
}

// The blank rest of the page that `bytes` of text about to join the batch
// would otherwise cross into the next one: none when they fit this page.
size_t blank_before(const VcdWriter& w, size_t bytes) {
    const auto in_page = static_cast<size_t>((w.size + w.used) % kPage);
    return in_page + bytes > kPage ? kPage - in_page : 0;
}

void stop(VcdWriter& w, const char* why, int error) {
    w.writing = false;
    w.used = 0;
    say("simboard: the capture at %s stopped after %llu changes (the last at #%llu): %s%s%s\n",
        w.target.shown, static_cast<unsigned long long>(w.changes),
        static_cast<unsigned long long>(w.last), why, error != 0 ? ": " : "",
        error != 0 ? strerrordesc_np(error) : "");
}

// Adds a change or the end time to the batch, on the page it starts unless
// it fits the rest of this one. The blank and the text go in together or
// the batch is written first: a batch that starts partway into a page ends
// partway into one, so a page's end can come just before the batch's end,
// and a blank there leaves less room than the text alone would need. False
// once the file is no longer written.
bool append(VcdWriter& w, const char* text, size_t bytes) {
    // Where the text starts in its page: writing the batch does not move it.
    const size_t blank = blank_before(w, bytes);
    if (w.used + blank + bytes > sizeof w.batch && !vcd_writer_flush(w)) {
        return false;
    }
    if (blank > 0) {
        std::memset(w.batch + w.used, ' ', blank - 1);
        w.batch[w.used + blank - 1] = '\n';
        w.used += blank;
    }
    std::memcpy(w.batch + w.used, text, bytes);
    w.used += bytes;
    return true;
}

} // namespace

bool vcd_writer_open(VcdWriter& w, const char* path, const char (&header)[kVcdHeaderBytes]) {
    w.writing = false;
    w.size = 0;
    w.changes = 0;
    w.last = 0;
    w.used = 0;
    if (!resolve_target(path, w.target)) {
        return false;
    }
    w.fd = create_file(w.target);
    if (w.fd < 0) {
        close_target(w.target);
        return false;
    }
    size_t written = 0;
    if (const int error = write_at(w.fd, header, sizeof header, 0, &written)) {
        // Not even the header fits: there is nothing to keep.
        complain(w.target.shown, "writing", error);
        remove_file(w.target, w.fd);
        vcd_writer_forget(w);
        return false;
    }
    w.size = sizeof header;
    w.writing = true;
    return true;
}

void vcd_writer_change(VcdWriter& w, uint64_t offset_ns, int line, int level) {
    if (!w.writing) {
        return;
    }
    char text[kVcdChangeBytes];
    append(w, text, vcd_change(text, offset_ns, line, level));
}

bool vcd_writer_flush(VcdWriter& w) {
    if (!w.writing || w.used == 0) {
        return w.writing;
    }
    if (const char* why = changed_by_others(w)) {
        stop(w, why, 0);
        return false;
    }
    // A page at a time: a reader sees a write within one page whole or not
    // at all, and every page of the batch ends where a change ends.
    size_t written = 0;
    int error = 0;
    while (written < w.used && error == 0) {
        if (written > 0 && !still_as_written(w, w.size + written)) {
            break; // cut or written meanwhile: the look after the batch says so
        }
        const size_t room = kPage - static_cast<size_t>((w.size + written) % kPage);
        const size_t part = w.used - written < room ? w.used - written : room;
        size_t done = 0;
        error = write_at(w.fd, w.batch + written, part, w.size + written, &done);
        written += done;
    }
    // Appended: had anyone cut or written the file since the look above,
    // the batch landed where it now ends, and the file's length tells.
    if (!still_as_written(w, w.size + written)) {
        stop(w, "the file was cut short or written by another program", 0);
        return false;
    }
    if (error == 0) {
        w.changes += changes_in(w.batch, w.used);
        w.size += w.used;
        size_t last = w.used - 1;
        while (last > 0 && w.batch[last] != '#') {
            --last;
        }
        w.last = offset_at(w.batch + last);
        w.used = 0;
        return true;
    }
    // Cut where the last whole change that reached the file ends.
    size_t whole = written;
    while (whole > 0 && w.batch[whole] != '#') {
        --whole;
    }
    w.changes += changes_in(w.batch, whole);
    if (whole > 0) {
        size_t last = whole - 1;
        while (last > 0 && w.batch[last] != '#') {
            --last;
        }
        w.last = offset_at(w.batch + last);
    }
    w.size += whole;
    if (ftruncate(w.fd, static_cast<off_t>(w.size)) != 0) {
        stop(w, "writing, and cutting the file after its last whole change", error);
    } else {
        stop(w, "writing; what came before is kept", error);
    }
    return false;
}

int vcd_writer_close(VcdWriter& w, uint64_t end_offset, const char (*header)[kVcdHeaderBytes],
                     bool remove_unless_whole) {
    bool whole = w.writing;
    if (w.writing) {
        char text[kVcdChangeBytes];
        if (append(w, text, vcd_end(text, end_offset))) {
            whole = vcd_writer_flush(w);
            w.changes -= whole ? 1 : 0; // the end time is no change
        } else {
            whole = false;
        }
    }
    if (whole && header != nullptr) {
        // One write of the header's page, in place (the file is open for
        // appending until now).
        size_t written = 0;
        const int flags = fcntl(w.fd, F_GETFL);
        const int error = flags < 0 || fcntl(w.fd, F_SETFL, flags & ~O_APPEND) != 0
                              ? errno
                              : write_at(w.fd, *header, sizeof *header, 0, &written);
        if (error != 0) {
            stop(w, "rewriting its header", error);
            whole = false;
        }
    }
    if (!whole && remove_unless_whole) {
        remove_file(w.target, w.fd);
    }
    vcd_writer_forget(w);
    return whole ? SIMBOARD_OK : SIMBOARD_EIO;
}

int vcd_writer_close_stopped(VcdWriter& w, const char* why) {
    if (vcd_writer_flush(w)) {
        char text[512];
        const int n = std::snprintf(text, sizeof text, "$comment stopped here: %s $end\n", why);
        if (n > 0 && static_cast<size_t>(n) < sizeof text &&
            append(w, text, static_cast<size_t>(n))) {
            char end[kVcdChangeBytes];
            append(w, end, vcd_end(end, w.last + 1));
        }
        vcd_writer_flush(w);
    }
    if (w.writing) {
        stop(w, why, 0);
    }
    vcd_writer_forget(w);
    return SIMBOARD_EIO;
}

void vcd_writer_forget(VcdWriter& w) {
    w.writing = false;
    if (w.fd >= 0) {
        close(w.fd);
    }
    w.fd = -1;
    close_target(w.target);
}

} // namespace simboard
