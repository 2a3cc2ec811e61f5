// SPDX-License-Identifier: MIT
// The performance tables in Markdown, from the rounds' results:
// the primitives beside their references, what a unit adds to a transfer,
// and every byte beside its model.
#include "render.hpp"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace devbench {

namespace {

// Formats through a fixed buffer: snprintf cuts text past 63 characters rather than overrunning
// it. A NaN, which Rounds::at returns for a benchmark or counter it cannot find, prints as a NaN,
// so a missing result shows up in its table cell.
std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// "1.02 (0.99–1.05)": the median and the range over the rounds.
std::string ratio_text(const Spread& s) {
    // The spread must hold at least one value: median() copes with none, but min() and max()
    // dereference an element.
    return fixed(s.median(), 2) + " (" + fixed(s.min(), 2) + "–" + fixed(s.max(), 2) + ")";
}

// Nanoseconds with as many decimals as their size needs.
std::string ns_text(double v) { return fixed(v, v < 10 ? 2 : (v < 100 ? 1 : 0)); }

// The delay factors that get a row, in row order. Benchmark names are built from them, so each
// must also be among the factors the byte benchmarks are registered with, or its cells become NaN.
const int kFactors[] = {0, 1, 10, 100};

// Joins the architecture from uname, the processor model from /proc/cpuinfo and the compiler that
// built this code. If the file cannot be opened or names no model, the loop ends with an empty
// string and the model is left out.
std::string machine_text() {
    std::string model;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // rfind from position 0 only tests the start of the line. The bare "model" number line
        // that x86 lists first matches neither spelling, and the first match wins.
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            // Skips the colon and the space after it, so "model name : X" yields "X".
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    // Zeroed so that the machine name is an empty string should uname fail.
    utsname u{};
    uname(&u);
#if defined(__clang__)
    // Clang defines __VERSION__ too, so its own macro has to be tested first.
    const char* compiler = "clang " __clang_version__;
#else
    const char* compiler = "GCC " __VERSION__;
#endif
    return std::string(u.machine) + (model.empty() ? "" : ", " + model) + ", built by " + compiler;
}

} // namespace

// Writes the document from top to bottom into one stream, and gathers the misses while writing the
// last table. The rounds must not be empty, since each ratio's range needs a value. Figures are
// found by exact benchmark and counter name, so renaming either where it is registered means
// renaming it here.
Output render_tables(const std::vector<Round>& rounds) {
    const Rounds t(rounds);
    std::ostringstream out;
    Output result;

    out << "Produced by `cmake --build --preset bench --target performance-doc` (" << rounds.size()
        << (rounds.size() == 1 ? " round" : " rounds") << " on one core of " << machine_text()
        << "; the simulated board as the GPIO layer, its record off). Each figure is the "
           "median of the rounds, and each ratio its median with the range of the rounds.\n\n";

    out << "| what | figure | reference | ratio |\n|---|---|---|---|\n";
    // One row from three counters of the same benchmark: the unit, the unit with "ref_" in front,
    // and "ratio". With "ns_per_call" the reference is therefore read from "ref_ns_per_call".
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
                [&](const Round& r) { return Rounds::at(r, bench, "ns_per_call") * 1e9; });
        };
        // Divides within each round before taking the median, so both sizes come from the same
        // round. The two counters share a unit, which cancels, so no scaling to nanoseconds is
        // needed. A result near 1 means that a call costs the same however many were made.
        const Spread growth = t.each([&](const Round& r) {
            return Rounds::at(r, large, "ns_per_call") / Rounds::at(r, small, "ns_per_call");
        });
        out << "| simulated board, record " << (record ? "on" : "off") << ", 1 M calls | "
            << ns_text(ns_a_call(large).median()) << " ns a call | the same, 1 K calls, "
            << ns_text(ns_a_call(small).median()) << " ns | " << ratio_text(growth) << " |\n";
    }

    // The benchmark name is split around the factor so that one entry serves every factor.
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
    // Factor 10 gives "BM_WriteByte/loops:10/mode:2" for a write in mode 2, and
    // "BM_ReadByte/loops:10" for the read, which has no mode argument and so an empty suffix.
    const auto name_of = [](const Transfer& transfer, int factor) {
        return transfer.benchmark + std::to_string(factor) + transfer.suffix;
    };

    out << "\nWhat a unit adds to a transfer, by delay factor: what a 5- or a 10-unit wait "
           "adds right after a line write, per unit (every byte's benchmark times it beside "
           "its bytes), and the unit's passes at the long-wait pass cost above:\n\n";
    out << "| `delay_loops` | a unit of a 5-unit wait | of a 10-unit wait | its passes alone |\n"
           "|---|---|---|---|\n";
    // Multiplied by the factor for the last column, so the row for factor 0 shows 0.00 there.
    const double pass = t.counter("BM_EmptyPass/1000", "ns_per_pass").median();
    for (int factor : kFactors) {
        // Pools the counter over all five transfers and all rounds, then takes a single median:
        // three rounds give 15 values, not a median of five medians. This works because every byte
        // benchmark times the same waits after a write, the read included.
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
           "its waits at what each adds right after the line operation it follows, every term "
           "timed in the same iterations as the bytes:\n\n";
    out << "| byte | `delay_loops` | measured | model | measured / model |\n"
           "|---|---|---|---|---|\n";
    for (const Transfer& transfer : transfers) {
        for (int factor : kFactors) {
            const std::string name = name_of(transfer, factor);
            const Spread measured = t.counter(name, "ns_per_byte");
            const Spread model = t.counter(name, "model_ns");
            // The median of each round's own ratio, which need not equal the quotient of the two
            // medians beside it. Measured 10, 20, 30 against models 10, 10, 20 shows 20 and 10,
            // but the ratios 1, 2 and 1.5 have the median 1.5.
            const Spread ratio = t.counter(name, "ratio");
            out << "| " << transfer.what << " | " << factor << " | " << ns_text(measured.median())
                << " ns | " << ns_text(model.median()) << " ns | " << ratio_text(ratio) << " |\n";
            // Written as a negated "within" so that a NaN, for which every comparison is false,
            // counts as a miss; a plain "greater than" would let it pass. A median of 1.08 passes
            // and 1.12 does not. The ratio of 0 reported for a model that is not positive misses
            // too.
            if (!(std::fabs(ratio.median() - 1.0) <= 0.10)) {
                // Nothing sets this back to true, so one miss decides the whole result.
                result.all_within = false;
                result.misses += std::string("  ") + transfer.what + " at delay_loops " +
                                 std::to_string(factor) + ": " + fixed(ratio.median(), 2) + "\n";
            }
        }
    }
    result.text = out.str();
    return result;
}

} // namespace devbench
