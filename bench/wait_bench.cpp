// SPDX-License-Identifier: MIT
// Short waits as a transfer makes them (5 and 10 units, between line calls)
// at the factors the byte model (docs/performance.md) is checked at: what a unit costs over
// and above its passes, measured, not assumed.
#include "bench_support.hpp"

#include <DEV_Config.h>

namespace {

void BM_ShortWait(benchmark::State& state) {
    const auto units = static_cast<uint16_t>(state.range(0));
    const auto loops = static_cast<uint16_t>(state.range(1));
    constexpr int kWaits = 64;
    software_spi.delay_loops = loops;
    devbench::Pair pair;
    for (auto _ : state) {
        pair.time_subject([units] {
            for (int i = 0; i < kWaits; ++i) {
                DEV_Delay_us(units);
            }
        });
        pair.time_reference([units, loops] {
            for (int i = 0; i < kWaits; ++i) {
                devbench::reference_passes(units, loops);
            }
        });
    }
    pair.report(state, kWaits, "ns_per_wait");
}

} // namespace

BENCHMARK(BM_ShortWait)->ArgNames({"units", "loops"})->ArgsProduct({{5, 10}, {0, 1, 10, 100}});
