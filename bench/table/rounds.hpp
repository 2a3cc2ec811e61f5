// SPDX-License-Identifier: MIT
// The benchmarks' results, round by round: a reporter that keeps every
// counter of every benchmark of a round, and a view that gives one figure
// over all the rounds, as a spread of values.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace devbench {

// Per benchmark name, its counters.
using Round = std::map<std::string, std::map<std::string, double>>;

class Collector : public benchmark::BenchmarkReporter {
  public:
    explicit Collector(Round& round) : round_(round) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s failed: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
                failed = true;
                continue;
            }
            auto& counters = round_[run.benchmark_name()];
            for (const auto& [name, counter] : run.counters) {
                counters[name] = counter.value;
            }
        }
    }
    bool failed = false;

  private:
    Round& round_;
};

// One value per round; printed as its median and range.
struct Spread {
    std::vector<double> values;
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? NAN : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

class Rounds {
  public:
    explicit Rounds(const std::vector<Round>& rounds) : rounds_(rounds) {}

    // A counter of one benchmark, over the rounds.
    Spread counter(const std::string& benchmark, const std::string& name) const {
        return each([&](const Round& r) { return at(r, benchmark, name); });
    }

    template <typename F> Spread each(F f) const {
        Spread s;
        for (const Round& r : rounds_) {
            s.values.push_back(f(r));
        }
        return s;
    }

    static double at(const Round& r, const std::string& benchmark, const std::string& name) {
        const auto b = r.find(benchmark);
        if (b == r.end()) {
            return NAN;
        }
        const auto c = b->second.find(name);
        return c == b->second.end() ? NAN : c->second;
    }

  private:
    const std::vector<Round>& rounds_;
};

} // namespace devbench
