// SPDX-License-Identifier: MIT
// The busy-wait really spins, in the optimised builds that ship: counted
// exactly with callgrind, which executes the real machine code of the
// library and reports the instructions and data reads made inside
// DEV_Delay_us alone. Deterministic: the same binary and arguments give the
// same counts on any machine, however loaded.
//
// For each build (-O2 and -O3, and the library as configured), u units at
// delay factor L cost exactly u * L passes more than u units at factor 0,
// each pass a fixed number of instructions above zero, so the passes are
// neither folded nor skipped; and every pass makes a data read of its own,
// the fresh read of the delay factor at its comparison.
#include "support/child_process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Counts {
    int64_t instructions = -1;
    int64_t data_reads = -1;
};

bool have_valgrind() { return devtest::shell("valgrind --version >/dev/null 2>&1") == 0; }

Counts count(const std::string& probe, unsigned long units, unsigned long loops,
             const char* function = "DEV_Delay_us") {
    std::string name = devtest::scratch_template("devconfig-callgrind");
    char* const out = name.data();
    const int fd = mkstemp(out);
    close(fd);
    const std::string command =
        "valgrind --tool=callgrind --cache-sim=yes"
        " --toggle-collect=" +
        std::string(function) + " --callgrind-out-file='" + std::string(out) + "' '" + probe +
        "' " + std::to_string(units) + " " + std::to_string(loops) +
        (std::string(function) == "reference_delay" ? " reference" : "") + " >/dev/null 2>&1";
    Counts counts;
    if (devtest::shell(command) != 0) {
        unlink(out);
        return counts;
    }
    std::ifstream file(out);
    std::string line;
    std::vector<std::string> events;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "events:") {
            for (std::string e; words >> e;) {
                events.push_back(e);
            }
        } else if (key == "summary:" || key == "totals:") {
            for (size_t i = 0; i < events.size(); ++i) {
                int64_t v = 0;
                words >> v;
                if (events[i] == "Ir") {
                    counts.instructions = v;
                } else if (events[i] == "Dr") {
                    counts.data_reads = v;
                }
            }
            break;
        }
    }
    unlink(out);
    return counts;
}

struct Build {
    const char* name;
    const char* probe;
    friend void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }
};

class BusyWait : public ::testing::TestWithParam<Build> {
  protected:
    void SetUp() override {
        if (!have_valgrind()) {
            GTEST_SKIP() << "valgrind is not installed: the pass count cannot be counted here";
        }
    }
    Counts at(unsigned long units, unsigned long loops) {
        const Counts c = count(GetParam().probe, units, loops);
        EXPECT_GE(c.instructions, 0) << "callgrind gave no count for " << units << " x " << loops;
        return c;
    }
};

} // namespace

TEST_P(BusyWait, MakesUnitsTimesDelayLoopsRealPasses) {
    // The cost of a pass, and what a unit pays once for entering its inner
    // loop when it makes passes at all, from the one-unit runs.
    const Counts no_pass = at(1, 0);
    const Counts one_pass = at(1, 1);
    const Counts thousand_one_passes = at(1, 1001);
    const int64_t spin = thousand_one_passes.instructions - one_pass.instructions;
    ASSERT_EQ(spin % 1000, 0) << "1000 passes must cost a whole number of instructions each";
    const int64_t per_pass = spin / 1000;
    const int64_t entry = one_pass.instructions - no_pass.instructions - per_pass;
    ASSERT_GE(per_pass, 2) << "an empty pass needs at least a compare-and-branch and an increment";
    ASSERT_GE(entry, 0);
    // Entering a unit's passes sets a counter; it never costs a pass (one
    // pass too many in every unit that makes passes would show here).
    EXPECT_LT(entry, per_pass) << "each unit that makes passes makes one too many";
    std::printf("[ %s ] %lld instructions per empty pass (+%lld per unit that makes passes)\n",
                GetParam().name, static_cast<long long>(per_pass), static_cast<long long>(entry));

    // Whatever the compiler does to the loop over units (GCC keeps it, clang
    // unrolls it), a run of u units at factor L costs the same u units at
    // factor 0 plus exactly its passes.
    struct Case {
        unsigned long units, loops, passes;
    };
    // Units are cut to 16 bits: 2^16 + 2 waits 2 units, 2^16 none.
    const Case cases[] = {{0, 10, 0},     {0, 65535, 0},     {1000, 0, 0}, {5, 0, 0},
                          {5, 20, 100},   {10, 10, 100},     {3, 7, 21},   {65538, 10, 20},
                          {65536, 10, 0}, {1, 65535, 65535}, {7, 1, 7}};
    const Counts nothing = at(0, 0);
    for (const Case& c : cases) {
        const unsigned long units = c.units & 0xFFFF;
        const Counts got = at(c.units, c.loops);
        if (units == 0) {
            EXPECT_EQ(got.instructions, nothing.instructions)
                << c.units << " units at delay_loops " << c.loops << " must make no pass";
            continue;
        }
        const Counts base = at(units, 0);
        const int64_t extra = static_cast<int64_t>(c.passes) * per_pass +
                              (c.loops != 0 ? static_cast<int64_t>(units) * entry : 0);
        EXPECT_EQ(got.instructions - base.instructions, extra)
            << c.units << " units at delay_loops " << c.loops << " must make " << c.passes
            << " passes";
    }

    // The delay factor is read again at every comparison, and only there
    // (the counters live in registers): a pass is one read, and a unit at
    // factor 0 one read too, the comparison that ends it before any pass.
    // Counted absolutely, so a loop that makes one pass too many in every
    // unit (factor 0 included) shows here though all the differences above
    // hold.
    const int64_t reads = thousand_one_passes.data_reads - one_pass.data_reads;
    EXPECT_EQ(reads, 1000) << "delay_loops must be read once at every comparison";
    const Counts thousand_one_units = at(1001, 0);
    const int64_t unit_reads = thousand_one_units.data_reads - no_pass.data_reads;
    EXPECT_EQ(unit_reads, 1000) << "a unit at delay_loops 0 makes one comparison and no pass";
    // Absolutely, too: a unit that makes no pass costs the library no more
    // than it costs the plainest correct loop built the same way. One extra
    // pass in every unit (whose first comparison a compiler may fold away,
    // so the reads above do not show it) costs about a pass more.
    const int64_t per_unit = (thousand_one_units.instructions - no_pass.instructions) / 1000;
    const Counts ref_one = count(GetParam().probe, 1, 0, "reference_delay");
    const Counts ref_many = count(GetParam().probe, 1001, 0, "reference_delay");
    const int64_t ref_per_unit = (ref_many.instructions - ref_one.instructions) / 1000;
    std::printf("[ %s ] %lld instructions per unit at delay_loops 0 (the plain loop: %lld)\n",
                GetParam().name, static_cast<long long>(per_unit),
                static_cast<long long>(ref_per_unit));
    EXPECT_GT(ref_per_unit, 0) << "callgrind gave no count for the yardstick";
    EXPECT_LE(per_unit, ref_per_unit) << "a unit at delay_loops 0 must make no pass";
#ifdef DEVCONFIG_PASS_COST
    // The tightest loop this target's compiler makes: on x86-64 a pass is
    // add, compare with the factor in memory, branch; a unit that makes no
    // pass is the factor's test, its branch, the count and its branch.
    EXPECT_EQ(per_pass, DEVCONFIG_PASS_COST);
    EXPECT_LE(per_unit, 4);
#endif
}

INSTANTIATE_TEST_SUITE_P(Builds, BusyWait,
                         ::testing::Values(Build{"O2", DEVCONFIG_PROBE_O2},
                                           Build{"O3", DEVCONFIG_PROBE_O3},
                                           Build{"as_configured", DEVCONFIG_PROBE_SHIPPED}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
