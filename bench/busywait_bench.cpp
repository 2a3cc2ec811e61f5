// SPDX-License-Identifier: MIT
// The cost of one empty pass of DEV_Delay_us, beside the tightest loop that
// still re-reads a 16-bit delay factor at every comparison, timed back to
// back in the same run. The goal is a ratio of 1.0.
#include "bench_support.hpp"

#include <DEV_Config.h>

namespace {

void BM_EmptyPass(benchmark::State& state) {
    const auto loops = static_cast<uint16_t>(state.range(0));
    constexpr uint16_t kUnits = 100;
    software_spi.delay_loops = loops;
    devbench::Pair pair;
    for (auto _ : state) {
        pair.time_subject([] { DEV_Delay_us(kUnits); });
        pair.time_reference([loops] { devbench::reference_passes(kUnits, loops); });
    }
    pair.report(state, static_cast<double>(kUnits) * loops, "ns_per_pass");
}

} // namespace

BENCHMARK(BM_EmptyPass)->Arg(10)->Arg(1000)->Arg(65535);
