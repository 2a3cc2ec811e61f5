// SPDX-License-Identifier: MIT
// A log of fixed capacity in static storage: it keeps the first entries up
// to its capacity and counts the ones it had to drop, so memory stays
// bounded however long a program runs and a reader can tell the log is
// incomplete. Clearing it hands the pages it used back to the system.
// Written and read inside board calls only (board_call.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace simboard {

// Meant for zero-filled static storage, which is its empty state.
// cppcheck-suppress noConstructor
template <class T, size_t Capacity> class FixedLog {
  public:
    void push(const T& item) {
        if (kept_ < Capacity) {
            items_[kept_++] = item;
        } else {
            ++dropped_;
        }
    }

    // The entries since the last clear, and how many did not fit.
    [[nodiscard]] size_t size() const { return kept_; }
    [[nodiscard]] uint64_t dropped() const { return dropped_; }
    const T& operator[](size_t i) const { return items_[i]; }

    void clear() {
        release_pages(items_, kept_ * sizeof(T));
        kept_ = 0;
        dropped_ = 0;
    }

  private:
    // The whole pages the entries used become zero-fill-on-demand again.
    static void release_pages(void* start, size_t bytes) {
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto address = reinterpret_cast<uintptr_t>(start);
        const uintptr_t skip = (page - address % page) % page; // up to the first whole page
        if (bytes <= skip) {
            return;
        }
        const size_t whole = (bytes - skip) / page * page;
        if (whole > 0) {
            madvise(static_cast<char*>(start) + skip, whole, MADV_DONTNEED);
        }
    }

    T items_[Capacity];
    size_t kept_;
    uint64_t dropped_;
};

// A first-in first-out queue of fixed capacity, for scripted reads.
// cppcheck-suppress noConstructor
template <class T, size_t Capacity> class FixedQueue {
  public:
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] size_t size() const { return count_; }
    bool push(const T& item) {
        if (count_ == Capacity) {
            return false;
        }
        items_[(head_ + count_++) % Capacity] = item;
        return true;
    }
    T pop() {
        T item = items_[head_];
        head_ = (head_ + 1) % Capacity;
        --count_;
        return item;
    }
    void clear() { head_ = count_ = 0; }

  private:
    T items_[Capacity];
    size_t head_;
    size_t count_;
};

} // namespace simboard
