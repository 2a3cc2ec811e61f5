// SPDX-License-Identifier: MIT
#include "vcd_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace simboard {

namespace {

// The file grows by this much at a time, and keeps no more than this much
// of itself resident in the program's memory.
constexpr uint64_t kGrowBytes = uint64_t{1} << 20;

// The address space a file may grow into: far more than any run writes on
// a 64-bit system; on a 32-bit one, an eighth of what a process has.
constexpr uint64_t kLargestSpan = sizeof(void*) == 8 ? uint64_t{1} << 34 : uint64_t{1} << 29;
constexpr uint64_t kSmallestSpan = uint64_t{1} << 24;

// What the file grows by: lines of spaces. A reader takes the blank tail of
// a capture cut short as nothing; one that ends in a line feed it also
// takes without a word.
constexpr size_t kBlankBytes = 16384;
void fill_blank(char (&blank)[kBlankBytes]) {
    std::memset(blank, ' ', sizeof blank);
    for (size_t i = 63; i < sizeof blank; i += 64) {
        blank[i] = '\n';
    }
}

void unmap(VcdFile& f) {
    // A change interrupted while it is being written (by a signal handler
    // that ended the capture, or forked) still writes into the mapping when
    // it resumes: the mapping then stays until the process ends.
    if (f.map != nullptr && f.placing.load(std::memory_order_relaxed) == 0) {
        munmap(f.map, static_cast<size_t>(f.span));
    }
    f.map = nullptr;
}

void let_go(VcdFile& f) {
    f.writing = false;
    unmap(f);
    if (f.fd >= 0) {
        close(f.fd);
    }
    f.fd = -1;
    close_target(f.target);
}

// The file cannot be written: said once, and removed.
void fail(VcdFile& f, const char* what, int error) {
    if (!f.writing) {
        return;
    }
    f.writing = false;
    complain(f.target.shown, what, error);
    remove_file(f.target, f.fd);
}

// Grows the file to hold `end` bytes; false when it cannot.
bool grow(VcdFile& f, uint64_t end) {
    if (end > f.span) {
        if (!f.full) {
            f.full = true;
            std::fprintf(stderr,
                         "simboard: the capture at %s is full (%llu MB, all this process can "
                         "map); later changes are not in it\n",
                         f.target.shown, static_cast<unsigned long long>(f.span >> 20));
        }
        return false;
    }
    const uint64_t had = load_relaxed(f.ready);
    char blank[kBlankBytes];
    fill_blank(blank);
    while (f.writing && load_relaxed(f.ready) < end) {
        // Appended where the file really ends: a signal handler that grows
        // it meanwhile never has what it wrote overwritten.
        for (uint64_t grown = 0; grown < kGrowBytes; grown += sizeof blank) {
            if (const int error = append_fully(f.fd, blank, sizeof blank)) {
                fail(f, "writing the changes as they happen", error);
                return false;
            }
        }
        const off_t size = lseek(f.fd, 0, SEEK_END);
        uint64_t ready = load_relaxed(f.ready);
        while (size > 0 && static_cast<uint64_t>(size) > ready &&
               !f.ready.compare_exchange_weak(ready, static_cast<uint64_t>(size),
                                              std::memory_order_relaxed)) {
        }
    }
    // What lies well behind the slots being written is the page cache's to
    // keep, not the program's memory.
    if (had > 2 * kGrowBytes) {
        madvise(f.map, static_cast<size_t>((had - kGrowBytes) & ~(kGrowBytes - 1)), MADV_DONTNEED);
    }
    return f.writing;
}

uint64_t slot_at(uint64_t slot) { return kVcdHeaderBytes + slot * kVcdSlotBytes; }

// Writes a slot's text in the order that keeps the file readable at every
// step: all but the '#' and the level, then the '#', then the level.
void place(char* to, const char (&text)[kVcdSlotBytes], size_t level_at) {
    for (size_t i = 1; i < kVcdSlotBytes; ++i) {
        to[i] = i == level_at ? ' ' : text[i];
    }
    asm volatile("" ::: "memory");
    to[0] = text[0];
    asm volatile("" ::: "memory");
    to[level_at] = text[level_at];
}

} // namespace

bool vcd_put_change(VcdFile& f, uint64_t slot, uint64_t offset_ns, int line, int level) {
    if (!f.writing || f.full) {
        return false;
    }
    const uint64_t at = slot_at(slot);
    f.placing.fetch_add(1, std::memory_order_relaxed);
    const bool placed =
        (at + kVcdSlotBytes <= load_relaxed(f.ready) || grow(f, at + kVcdSlotBytes)) && f.writing;
    if (placed) {
        char text[kVcdSlotBytes];
        size_t level_at = 0;
        vcd_change(text, offset_ns, line, level, &level_at);
        place(f.map + at, text, level_at);
    }
    f.placing.fetch_sub(1, std::memory_order_relaxed);
    return placed;
}

bool vcd_open(VcdFile& f, const char* path, const bool (&declared)[SIMBOARD_LINES],
              const int (&initial)[SIMBOARD_LINES]) {
    f.writing = false;
    f.full = false;
    f.ready.store(0, std::memory_order_relaxed);
    if (!resolve_target(path, f.target)) {
        return false;
    }
    f.fd = create_file(f.target);
    if (f.fd < 0) {
        close_target(f.target);
        return false;
    }
    f.writing = true;
    for (f.span = kLargestSpan; f.span >= kSmallestSpan; f.span /= 2) {
        void* map =
            mmap(nullptr, static_cast<size_t>(f.span), PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
        if (map != MAP_FAILED) {
            f.map = static_cast<char*>(map);
            break;
        }
    }
    if (f.map == nullptr) {
        fail(f, "mapping it", errno);
        let_go(f);
        return false;
    }
    char header[kVcdHeaderBytes];
    vcd_header(header, declared, initial);
    if (const int error = append_fully(f.fd, header, sizeof header)) {
        fail(f, "writing", error);
        let_go(f);
        return false;
    }
    f.ready.store(sizeof header, std::memory_order_relaxed);
    return true;
}

int vcd_close(VcdFile& f, uint64_t end_slot, uint64_t end_offset,
              const bool (&declared)[SIMBOARD_LINES], const int (&initial)[SIMBOARD_LINES]) {
    uint64_t end = slot_at(end_slot);
    if (f.writing && !f.full &&
        (end + kVcdSlotBytes <= load_relaxed(f.ready) || grow(f, end + kVcdSlotBytes))) {
        char text[kVcdSlotBytes];
        vcd_end(text, end_offset);
        place(f.map + end, text, 0);
        end += kVcdSlotBytes;
    }
    if (f.writing) {
        // One write of the header's page: a reader never sees half of each.
        char header[kVcdHeaderBytes];
        vcd_header(header, declared, initial);
        const uint64_t ready = load_relaxed(f.ready);
        const bool written =
            pwrite(f.fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            ftruncate(f.fd, static_cast<off_t>(end < ready ? end : ready)) == 0;
        if (!written) {
            fail(f, "writing", errno);
        }
    }
    const int status = f.writing ? SIMBOARD_OK : SIMBOARD_EIO;
    let_go(f);
    return status;
}

void vcd_forget(VcdFile& f) { let_go(f); }

} // namespace simboard
