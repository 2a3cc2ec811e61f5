// SPDX-License-Identifier: MIT
// A log of fixed capacity in static storage: it keeps the first entries up
// to its capacity and counts the ones it had to drop, so memory stays
// bounded however long a program runs and a reader can tell the log is
// incomplete. Clearing it hands the pages it used back to the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace simboard {

// A signal handler may interrupt any of these; only lock-free atomics are
// safe there.
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// A 64-bit atomic load that leaves no reservation behind. 32-bit ARM loads
// 64 bits atomically with a load-exclusive; qemu-user keeps that exclusive
// reservation across a signal handler's return, so a compare-and-swap the
// handler interrupted could then store on a stale comparison. Clearing it
// after the load makes that compare-and-swap fail and try again, as the
// processor itself would have it.
inline uint64_t load_relaxed(const std::atomic<uint64_t>& value) {
    const uint64_t v = value.load(std::memory_order_relaxed);
#if defined(__arm__)
    asm volatile("clrex" ::: "memory");
#endif
    return v;
}

// Claims the next of a run of places together with a time for it, so that
// the places are in time order whatever interrupts the claim: a signal
// handler that calls in between the time and the claim takes places of its
// own first, the claim then fails and is made again with a later time.
// `next` counts the places (or bytes) handed out; `size_of(time)` is how
// many the entry needs; `ready(at, time)` runs after the time is taken and
// before each try at the claim, and gives the claim up when it returns
// false. Returns whether the claim was made: its first place in *at, its
// time in *time.
template <class Counter, class Clock, class SizeOf, class Ready>
bool claim_in_time_order(std::atomic<Counter>& next, Clock&& now, SizeOf&& size_of, Ready&& ready,
                         Counter* at, uint64_t* time) {
    for (;;) {
        Counter seen = load_relaxed(next);
        *time = now();
        if (!ready(seen, *time)) {
            return false;
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (next.compare_exchange_strong(seen, seen + size_of(*time), std::memory_order_relaxed)) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            *at = seen;
            return true;
        }
    }
}

// Meant for zero-filled static storage, which is its empty state. Its
// places are numbered from its first entry ever, not from its last clear,
// so a place stays the same entry's for as long as the process runs.
// cppcheck-suppress noConstructor
template <class T, size_t Capacity> class FixedLog {
  public:
    // Appends the entry make(time) at a time from now(), in time order with
    // every other entry (see claim_in_time_order); make() runs whether or
    // not there is room for its entry.
    template <class Clock, class Make> void push_stamped(Clock&& now, Make&& make) {
        uint64_t time = 0;
        uint64_t at = 0;
        claim_in_time_order(
            next_, now, [](uint64_t) { return uint64_t{1}; },
            [](uint64_t, uint64_t) { return true; }, &at, &time);
        put(at, make(time));
    }

    // For a writer that claims its places itself: the count of places ever
    // handed out, and the entry at a place it claimed (again, if need be).
    std::atomic<uint64_t>& sequence() { return next_; }
    void put(uint64_t at, const T& item) {
        if (at >= first_ && at - first_ < Capacity) {
            items_[at - first_] = item;
        }
    }

    // The place the next entry gets.
    [[nodiscard]] uint64_t next_place() const { return load_relaxed(next_); }
    // The entries since the last clear, and the place the first of them has.
    [[nodiscard]] size_t size() const {
        const uint64_t n = next_place() - first_;
        return n < Capacity ? static_cast<size_t>(n) : Capacity;
    }
    [[nodiscard]] uint64_t first() const { return first_; }
    [[nodiscard]] uint64_t dropped() const { return next_place() - first_ - size(); }
    const T& operator[](size_t i) const { return items_[i]; }
    static constexpr size_t capacity() { return Capacity; }

    void clear() {
        release_pages(items_, size() * sizeof(T));
        first_ = next_place();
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
    std::atomic<uint64_t> next_; // places ever handed out
    uint64_t first_;             // the place of the first entry since the last clear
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
