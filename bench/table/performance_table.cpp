// SPDX-License-Identifier: MIT
// The performance tables (docs/performance.md), produced by a run rather than typed:
// runs the benchmarks in rounds on one core, prints each figure and ratio
// as the median of the rounds with its range, and holds every byte to the
// model docs/performance.md gives (each byte's benchmark times the model's
// terms in the same iterations as the bytes). A byte more than 10 % off its
// model is a warning on standard error: the figures are this machine's.
// With --strict it fails the run (exit 1), as a regression check on a
// machine whose figures are known.
//
//   cmake --build --preset bench --target performance-table
//   performance_table [--rounds N] [--strict] [--write docs/performance.md]
//
// With --write the tables replace the text between the file's two
// performance-table markers.
#include "render.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool replace_between_markers(const char* path, const std::string& text) {
    static const char kBegin[] = "<!-- performance-table: begin -->";
    static const char kEnd[] = "<!-- performance-table: end -->";
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string s = whole.str();
    const size_t begin = s.find(kBegin);
    const size_t end = s.find(kEnd);
    if (!in || begin == std::string::npos || end == std::string::npos || end < begin) {
        std::fprintf(stderr, "%s: no %s ... %s block to replace\n", path, kBegin, kEnd);
        return false;
    }
    const size_t from = begin + std::strlen(kBegin);
    s.replace(from, end - from, "\n" + text + "\n");
    std::ofstream out(path, std::ios::trunc);
    out << s;
    return static_cast<bool>(out);
}

// Stay on the core the run starts on, so that every round sees one core's
// caches and clock, as the pairs inside each benchmark assume.
void stay_on_this_core() {
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool strict = false;
    const char* write_to = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
            write_to = argv[++i];
        } else if (std::strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--strict] [--write FILE]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "--rounds takes a count of 1 or more\n");
        return 2;
    }
    stay_on_this_core();

    char min_time[] = "--benchmark_min_time=0.2";
    char* bench_argv[] = {argv[0], min_time, nullptr};
    int bench_argc = 2;
    benchmark::Initialize(&bench_argc, bench_argv);

    const std::string filter = "^BM_(EmptyPass/1000$|DigitalWrite|DigitalRead|GpioMode|WriteByte|"
                               "ReadByte|BoardCalls/calls:(1000|1000000)/)";
    std::vector<devbench::Round> all(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        std::fprintf(stderr, "round %d of %d\n", i + 1, rounds);
        devbench::Collector collector(all[static_cast<size_t>(i)]);
        benchmark::RunSpecifiedBenchmarks(&collector, filter);
        if (collector.failed) {
            return 1;
        }
    }

    const devbench::Output output = devbench::render_tables(all);
    std::fputs(output.text.c_str(), stdout);
    if (!output.misses.empty()) {
        std::fprintf(stderr, "warning: more than 10 %% off the model on this machine:\n%s",
                     output.misses.c_str());
    }
    if (write_to != nullptr && !replace_between_markers(write_to, output.text)) {
        return 1;
    }
    return output.all_within || !strict ? 0 : 1;
}
