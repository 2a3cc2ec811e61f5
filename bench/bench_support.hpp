// SPDX-License-Identifier: MIT
// Timing a subject and its reference back to back, iteration by iteration,
// so both see the same machine state, and reporting them as a ratio.
#pragma once

#include <DEV_Config.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace devbench {

template <typename F> double elapsed_ns(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count();
}

class Pair {
  public:
    template <typename F> void time_subject(F&& f) { subject_ += elapsed_ns(f); }
    template <typename F> void time_reference(F&& f) { reference_ += elapsed_ns(f); }
    // Counters: the subject's and the reference's cost per `unit`, and
    // subject / reference. The benchmark's own time covers both.
    void report(benchmark::State& state, double units_per_iteration, const char* unit) {
        const double n = static_cast<double>(state.iterations()) * units_per_iteration;
        state.counters[std::string(unit)] = subject_ / n;
        state.counters[std::string("ref_") + unit] = reference_ / n;
        state.counters["ratio"] = reference_ > 0 ? subject_ / reference_ : 0;
    }

  private:
    double subject_ = 0;
    double reference_ = 0;
};

// Several things timed one after the other in every iteration, each into
// its own total.
template <int N> class Laps {
  public:
    template <typename F> void time(int lap, F&& f) { total_[lap] += elapsed_ns(f); }
    double total(int lap) const { return total_[lap]; }

  private:
    double total_[N] = {};
};

} // namespace devbench

// The plainest correct busy-wait, the yardstick the tests count too
// (tests/support/reference_wait.cpp): `units` units of
// software_spi.delay_loops passes, the factor re-read at every comparison.
extern "C" void reference_delay(uint16_t units);

namespace devbench {

inline void reference_passes(uint16_t units, uint16_t loops) {
    software_spi.delay_loops = loops;
    reference_delay(units);
}

} // namespace devbench
