// SPDX-License-Identifier: MIT
// The README's performance tables, produced by a run rather than typed:
// runs the benchmarks in rounds on one core, prints each figure and ratio
// as the median of the rounds with its range, and holds every byte to the
// model the README gives, each round's model built from that round's own
// measurements. Exits 1 if a byte's median is more than 10 % off its model.
//
//   cmake --build --preset bench --target performance-table
//   performance_table [--rounds N] [--readme README.md]
//
// With --readme the tables replace the text between the README's two
// performance-table markers.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Per benchmark name, its counters (and its time per iteration as "time").
using Round = std::map<std::string, std::map<std::string, double>>;

// A reporter that stores each run's numbers in the caller's Round instead of printing them. It
// keeps only a reference, so the Round must stay where it is and outlive the collector.
class Collector : public benchmark::BenchmarkReporter {
  public:
    explicit Collector(Round& round) : round_(round) {}
    // Returning true tells the library to go on and run the benchmarks.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s failed: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
                // A failed run leaves no entry in the round, and the runs after it are still
                // stored. main looks at this flag once the round is over and gives up before any
                // table is made.
                failed = true;
                continue;
            }
            auto& counters = round_[run.benchmark_name()];
            for (const auto& [name, counter] : run.counters) {
                // The library has already worked out rates and inverted rates by now, so the value
                // is a finished number that needs no further division by time or iterations.
                counters[name] = counter.value;
            }
            // This is in the time unit the benchmark was registered with, so the times of two
            // benchmarks may differ in unit.
            counters["time"] = run.GetAdjustedRealTime();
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
        // Sorting a copy keeps the values in round order. An even count averages the middle two,
        // so 3, 1, 2, 10 gives 2.5, and no values at all give NAN.
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? NAN : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    }
    // Needs at least one value, as does max(): an empty vector has no element to dereference. main
    // refuses fewer than one round, which keeps this true for spreads built over the rounds.
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// "1.02 (0.99–1.05)": the median and the range over the rounds.
std::string ratio_text(const Spread& s) {
    return fixed(s.median(), 2) + " (" + fixed(s.min(), 2) + "–" + fixed(s.max(), 2) + ")";
}

// Nanoseconds with as many decimals as their size needs.
std::string ns_text(double v) { return fixed(v, v < 10 ? 2 : (v < 100 ? 1 : 0)); }

// A read-only view of the rounds that turns a name into a Spread. It holds a reference, so the
// vector must outlive it.
class Tables {
  public:
    explicit Tables(const std::vector<Round>& rounds) : rounds_(rounds) {}

    // A counter of one benchmark, over the rounds.
    Spread counter(const std::string& benchmark, const std::string& name) const {
        return each([&](const Round& r) { return at(r, benchmark, name); });
    }

    // Calls f once per round, in order. A figure derived from two counters should be computed
    // inside f, so that both come from the same round and only the result is spread over the
    // rounds.
    template <typename F> Spread each(F f) const {
        Spread s;
        for (const Round& r : rounds_) {
            s.values.push_back(f(r));
        }
        return s;
    }

    // A benchmark or counter that is not there gives NAN rather than an exception, so a misspelt
    // name shows up as "nan" in the tables and fails the model check in render.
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

// These go into the benchmark names that render looks up, so each must also be a factor the byte
// benchmarks are registered with.
const int kFactors[] = {0, 1, 10, 100};

std::string machine_text() {
    std::string model;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // rfind with position 0 tests for a prefix. The match is case sensitive, so the plain
        // "model" number line of some processors is passed over. The first match is enough, since
        // the file repeats its entries per processor.
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    // Zeroed first, so that if uname fails the machine name is an empty string.
    utsname u{};
    uname(&u);
#if defined(__clang__)
    // Clang has to be tested for first because it defines __VERSION__ too. The text names the
    // compiler that built this program.
    const char* compiler = "clang " __clang_version__;
#else
    const char* compiler = "GCC " __VERSION__;
#endif
    return std::string(u.machine) + (model.empty() ? "" : ", " + model) + ", built by " + compiler;
}

struct Output {
    std::string text;
    bool all_within = true;
};

// Builds all the tables as Markdown from the stored counters, without measuring anything, and
// judges each byte against its model on the way.
Output render(const std::vector<Round>& rounds) {
    const Tables t(rounds);
    std::ostringstream out;
    Output result;

    out << "Produced by `cmake --build --preset bench --target performance-table` ("
        << rounds.size() << " rounds on one core of " << machine_text()
        << "; the simulated board as the GPIO layer, its record off). Each figure is the "
           "median of the rounds, and each ratio its median with the range of the rounds.\n\n";

    out << "| what | figure | reference | ratio |\n|---|---|---|---|\n";
    // One row from a benchmark that reports `unit`, "ref_" plus `unit`, and "ratio". The ratio is
    // the median of the rounds' own ratios, not the quotient of the two medians shown: subjects 2,
    // 3, 9 beside references 1, 3, 3 have medians 3 and 3, but ratios 2, 1, 3 with median 2.
    const auto row = [&](const char* what, const std::string& bench, const char* unit,
                         const char* reference) {
        out << "| " << what << " | " << ns_text(t.counter(bench, unit).median()) << " ns | "
            << reference << ", " << ns_text(t.counter(bench, std::string("ref_") + unit).median())
            << " ns | " << ratio_text(t.counter(bench, "ratio")) << " |\n";
    };
    row("one empty busy-wait pass (1000-unit waits)", "BM_EmptyPass/1000", "ns_per_pass",
        "tightest loop re-reading the factor");
    row("`DEV_Digital_Write`", "BM_DigitalWrite", "ns_per_call", "`digitalWrite`");
    row("`DEV_Digital_Read`", "BM_DigitalRead", "ns_per_call", "`digitalRead`");
    row("`DEV_GPIO_Mode` output", "BM_GpioModeOutput", "ns_per_call", "`pinMode`");
    row("`DEV_GPIO_Mode` input", "BM_GpioModeInput", "ns_per_call",
        "`pinMode` + `pullUpDnControl`");
    for (int record = 0; record <= 1; ++record) {
        const std::string small = "BM_BoardCalls/calls:1000/record:" + std::to_string(record);
        const std::string large = "BM_BoardCalls/calls:1000000/record:" + std::to_string(record);
        // A rate counter, inverted: seconds a call.
        const auto ns_a_call = [&](const std::string& bench) {
            return t.each(
                [&](const Round& r) { return Tables::at(r, bench, "ns_per_call") * 1e9; });
        };
        // How the cost of a call grows from a thousand calls to a million: 55 ns against 50 ns
        // gives 1.10, and 1.00 means it stays flat. Both are in seconds, so the unit cancels.
        const Spread growth = t.each([&](const Round& r) {
            return Tables::at(r, large, "ns_per_call") / Tables::at(r, small, "ns_per_call");
        });
        out << "| simulated board, record " << (record ? "on" : "off") << ", 1 M calls | "
            << ns_text(ns_a_call(large).median()) << " ns a call | the same, 1 K calls, "
            << ns_text(ns_a_call(small).median()) << " ns | " << ratio_text(growth) << " |\n";
    }

    struct Transfer {
        const char* what;
        const char* benchmark; // its name, up to the factor
        const char* suffix;    // and after it
    };
    const Transfer transfers[] = {
        {"write, mode 0", "BM_WriteByte/loops:", "/mode:0"},
        {"write, mode 1", "BM_WriteByte/loops:", "/mode:1"},
        {"write, mode 2", "BM_WriteByte/loops:", "/mode:2"},
        {"write, mode 3", "BM_WriteByte/loops:", "/mode:3"},
        {"read", "BM_ReadByte/loops:", ""},
    };
    // Factor 10 gives "BM_WriteByte/loops:10/mode:0" for the first transfer and
    // "BM_ReadByte/loops:10" for the read, which has no suffix.
    const auto name_of = [](const Transfer& transfer, int factor) {
        return transfer.benchmark + std::to_string(factor) + transfer.suffix;
    };

    out << "\nWhat a unit adds to a transfer, by delay factor: what a 5- or a 10-unit wait "
           "adds right after a line write, per unit (every byte's benchmark times it beside "
           "its bytes), and the unit's passes at the long-wait pass cost above:\n\n";
    out << "| `delay_loops` | a unit of a 5-unit wait | of a 10-unit wait | its passes alone |\n"
           "|---|---|---|---|\n";
    // A unit is `delay_loops` passes, so the last column is the factor times this: at 0.25 ns a
    // pass, factor 100 gives 25 ns, and factor 0 gives 0.
    const double pass = t.counter("BM_EmptyPass/1000", "ns_per_pass").median();
    for (int factor : kFactors) {
        // Pools the counter over the five transfers as well as the rounds, so five rounds give a
        // median of 25 values.
        const auto per_unit = [&](const char* counter) {
            Spread all;
            for (const Transfer& transfer : transfers) {
                const Spread s = t.counter(name_of(transfer, factor), counter);
                all.values.insert(all.values.end(), s.values.begin(), s.values.end());
            }
            return all;
        };
        out << "| " << factor << " | " << ns_text(per_unit("unit_ns_5").median()) << " ns | "
            << ns_text(per_unit("unit_ns_10").median()) << " ns | " << ns_text(factor * pass)
            << " ns |\n";
    }

    out << "\nEach byte beside its model: its line operations at what each costs alone, and "
           "its waits at what each adds right after a line write, every term timed in the "
           "same iterations as the bytes:\n\n";
    out << "| byte | `delay_loops` | measured | model | measured / model |\n"
           "|---|---|---|---|---|\n";
    std::string outliers;
    for (const Transfer& transfer : transfers) {
        for (int factor : kFactors) {
            const std::string name = name_of(transfer, factor);
            const Spread measured = t.counter(name, "ns_per_byte");
            const Spread model = t.counter(name, "model_ns");
            const Spread ratio = t.counter(name, "ratio");
            out << "| " << transfer.what << " | " << factor << " | " << ns_text(measured.median())
                << " ns | " << ns_text(model.median()) << " ns | " << ratio_text(ratio) << " |\n";
            // Written as a negated "within" test so that a NAN ratio counts as a miss, since
            // comparisons with NAN are false. A median of 0.92 passes and 1.13 does not.
            if (!(std::fabs(ratio.median() - 1.0) <= 0.10)) {
                result.all_within = false;
                outliers += std::string("  ") + transfer.what + " at delay_loops " +
                            std::to_string(factor) + ": " + fixed(ratio.median(), 2) + "\n";
            }
        }
    }
    result.text = out.str();
    // The list becomes part of the text, so it is printed and also goes into the README along with
    // the tables.
    if (!outliers.empty()) {
        result.text += "\nMore than 10 % off the model:\n" + outliers;
    }
    return result;
}

bool replace_between_markers(const char* path, const std::string& text) {
    static const char kBegin[] = "<!-- performance-table: begin -->";
    static const char kEnd[] = "<!-- performance-table: end -->";
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string s = whole.str();
    const size_t begin = s.find(kBegin);
    const size_t end = s.find(kEnd);
    // Checked before the file is opened for writing, so an unreadable file, a missing marker or
    // markers in the wrong order leave it as it was.
    if (!in || begin == std::string::npos || end == std::string::npos || end < begin) {
        std::fprintf(stderr, "%s: no %s ... %s block to replace\n", path, kBegin, kEnd);
        return false;
    }
    // Replacing starts after the begin marker and stops before the end marker. Both survive, so
    // the next run can find them again.
    const size_t from = begin + std::strlen(kBegin);
    s.replace(from, end - from, "\n" + text + "\n");
    std::ofstream out(path, std::ios::trunc);
    out << s;
    return static_cast<bool>(out);
}

// Stay on the core the run starts on, so that every round sees one core's
// caches and clock, as the pairs inside each benchmark assume.
void stay_on_this_core() {
    // If the core can't be told, the run goes ahead without being pinned.
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Process id 0 means the calling thread, and threads it starts later inherit the mask.
    sched_setaffinity(0, sizeof set, &set);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    const char* readme = nullptr;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, fails this test and ends in the usage message.
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--readme") == 0 && i + 1 < argc) {
            readme = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--readme README.md]\n", argv[0]);
            return 2;
        }
    }
    // atoi returns 0 for text that is not a number, so that is turned away here too.
    if (rounds < 1) {
        std::fprintf(stderr, "--rounds takes a count of 1 or more\n");
        return 2;
    }
    stay_on_this_core();

    // The library gets an argument list of its own, so it never sees this program's options. The
    // array is writable because Initialize takes plain char pointers.
    char min_time[] = "--benchmark_min_time=0.2";
    char* bench_argv[] = {argv[0], min_time, nullptr};
    int bench_argc = 2;
    benchmark::Initialize(&bench_argc, bench_argv);

    // The "$" and the closing "/" keep longer numbers out: without the slash, calls:1000 would
    // also match calls:10000 and calls:100000. The names without an ending match every variant, so
    // all factors and modes of the bytes are run.
    const std::string filter = "^BM_(EmptyPass/1000$|DigitalWrite|DigitalRead|GpioMode|WriteByte|"
                               "ReadByte|BoardCalls/calls:(1000|1000000)/)";
    // Sized once up front, because each collector holds a reference to its element. Every round
    // runs the whole set, which spreads slow drifts of the machine over all benchmarks.
    std::vector<Round> all(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        std::fprintf(stderr, "round %d of %d\n", i + 1, rounds);
        Collector collector(all[static_cast<size_t>(i)]);
        benchmark::RunSpecifiedBenchmarks(&collector, filter);
        if (collector.failed) {
            return 1;
        }
    }

    const Output output = render(all);
    std::fputs(output.text.c_str(), stdout);
    // The tables are already on standard output by now, so they are not lost if the README can't
    // be updated. The README is rewritten even when a byte misses its model, and only the exit
    // status then tells.
    if (readme != nullptr && !replace_between_markers(readme, output.text)) {
        return 1;
    }
    return output.all_within ? 0 : 1;
}
