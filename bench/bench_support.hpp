// SPDX-License-Identifier: MIT
// Timing a subject and its reference back to back, iteration by iteration,
// so both see the same machine state, and reporting them as a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace devbench {

class Pair {
  public:
    template <typename F> void time_subject(F&& f) { subject_ += time(f); }
    template <typename F> void time_reference(F&& f) { reference_ += time(f); }
    // Counters: the subject's and the reference's cost per `unit`, and
    // subject / reference. The benchmark's own time covers both.
    void report(benchmark::State& state, double units_per_iteration, const char* unit) {
        const double n = static_cast<double>(state.iterations()) * units_per_iteration;
        state.counters[std::string(unit)] = subject_ / n;
        state.counters[std::string("ref_") + unit] = reference_ / n;
        state.counters["ratio"] = reference_ > 0 ? subject_ / reference_ : 0;
    }

  private:
    template <typename F> static double time(F& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - start).count();
    }
    double subject_ = 0;
    double reference_ = 0;
};

// The tightest wait that re-reads a 16-bit factor at every comparison:
// `passes` empty passes, the factor being the pass count itself.
void reference_passes(uint16_t units, uint16_t loops);

} // namespace devbench
