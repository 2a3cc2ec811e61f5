// SPDX-License-Identifier: MIT
// The board's record of level changes, driven by a toy model of lines, with
// a call nested at each step of logging a change, as a signal handler that
// calls the board could come in there: from a table of nested calls, at
// every step of the interrupted call in turn, and at every step of a call
// nested in a nested one. After each run the record must be what the lines
// did: in time order, no change doubled, none lost, each told once.
#include "change_log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using simboard::ChangeLog;
using simboard::LogStep;
using simboard::Model;

// The toy lines, all low at the start of a case, and a clock.
struct Toy {
    int level[SIMBOARD_LINES];
    uint64_t clock;
};
Toy g_toy;
ChangeLog g_log;

int toy_level(void* /*context*/, int line) { return g_toy.level[line]; }
uint64_t toy_now(void* /*context*/) { return ++g_toy.clock; }
constexpr Model kToy{toy_level, toy_now, nullptr};

struct Op {
    enum Kind { write, flip, finish } kind; // flip: to the level the record does not show
    int line;
    int level;
};
using Ops = std::vector<Op>;

// Runs `ops[level]` nested at the chosen point of the call one level
// below it, once each run. The points: each step of logging a change, and
// the middle of telling the subscriber of it.
struct Nesting {
    std::vector<Ops> ops;    // by nesting level: [0] is the interrupted call
    std::vector<int> at;     // the point (counted from 0) to come in at, by level
    std::vector<int> seen;   // points passed so far, by level
    std::vector<bool> fired; // by level
    int depth = 0;           // the nesting level now running
    bool finish_while_telling[ChangeLog::kMaxSubscribers] = {}; // by subscriber
};
Nesting g_nest;

void run(const Ops& ops);

void maybe_nest() {
    Nesting& n = g_nest;
    const auto level = static_cast<size_t>(n.depth);
    if (level >= n.seen.size()) {
        return;
    }
    const int seen = n.seen[level]++;
    if (level + 1 >= n.ops.size() || n.fired[level] || seen != n.at[level]) {
        return;
    }
    n.fired[level] = true;
    ++n.depth;
    run(n.ops[level + 1]);
    --n.depth;
}

void on_step(void* /*context*/, LogStep /*step*/) { maybe_nest(); }

// How many times each subscriber is being told now, one within another.
int g_telling[ChangeLog::kMaxSubscribers];

// Two subscribers, told alike: how many times each was told of each place,
// and what.
struct Told {
    std::vector<int> times;
    std::vector<simboard_change> change;
};
Told g_told[ChangeLog::kMaxSubscribers];
int g_subscriber_id[ChangeLog::kMaxSubscribers] = {0, 1};
uint64_t g_first;

void subscriber(void* context, uint64_t place, const simboard_change& change) {
    const int id = *static_cast<int*>(context);
    ++g_telling[id];
    maybe_nest();
    --g_telling[id];
    Told& told = g_told[id];
    const size_t at = place - g_first;
    if (told.times.size() <= at) {
        told.times.resize(at + 1);
        told.change.resize(at + 1);
    }
    ++told.times[at];
    told.change[at] = change;
}

// A nested finish must leave every place handed out committed and told:
// what simboard_write_vcd and the capture's end read then.
bool g_finish_saw_a_hole;

void run(const Ops& ops) {
    for (const Op& op : ops) {
        if (op.kind == Op::write || op.kind == Op::flip) {
            g_toy.level[op.line] = op.kind == Op::flip ? 1 - g_log.last_level(op.line) : op.level;
            g_log.log(op.line, kToy);
        } else {
            for (int id = 0; id < ChangeLog::kMaxSubscribers; ++id) {
                g_nest.finish_while_telling[id] =
                    g_nest.finish_while_telling[id] || g_telling[id] > 0;
            }
            g_log.finish_interrupted();
            // Every place handed out is in the record and told by now.
            for (size_t i = 0; i < g_log.size(); ++i) {
                for (const Told& told : g_told) {
                    g_finish_saw_a_hole = g_finish_saw_a_hole || i >= told.times.size() ||
                                          told.times[i] == 0 ||
                                          told.change[i].time_ns != g_log[i].time_ns;
                }
            }
        }
    }
}

// Every line low, an empty record, nobody told yet.
void start_case() {
    g_log.set_step_hook(nullptr, nullptr);
    for (int& id : g_subscriber_id) {
        g_log.unsubscribe(subscriber, &id);
    }
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        g_toy.level[line] = 0;
        g_log.log(line, kToy);
    }
    g_log.clear();
    g_first = g_log.next_place();
    for (Told& told : g_told) {
        told = Told{};
    }
    g_finish_saw_a_hole = false;
    for (int& id : g_subscriber_id) {
        g_log.subscribe(subscriber, &id);
    }
    g_log.set_step_hook(on_step, nullptr);
}

// What must hold after any run; returns the first fault found, or "".
// A subscriber may be told of a change again only when a nested finish came
// while it was being told.
std::string fault_in_record(const bool (&repeats_allowed)[ChangeLog::kMaxSubscribers]) {
    const size_t count = g_log.size();
    if (g_log.dropped() != 0 || g_log.next_place() - g_first != count) {
        return "places handed out and entries differ";
    }
    int last[SIMBOARD_LINES] = {};
    for (size_t i = 0; i < count; ++i) {
        const simboard_change& c = g_log[i];
        if (i > 0 && c.time_ns <= g_log[i - 1].time_ns) {
            return "times out of order at entry " + std::to_string(i);
        }
        if (c.level == last[c.line]) {
            return "line " + std::to_string(c.line) + " doubled at entry " + std::to_string(i);
        }
        last[c.line] = c.level;
        for (int id = 0; id < ChangeLog::kMaxSubscribers; ++id) {
            const Told& told = g_told[id];
            const std::string who =
                "entry " + std::to_string(i) + ", subscriber " + std::to_string(id) + ": ";
            if (i >= told.times.size() || told.times[i] == 0) {
                return who + "never told";
            }
            if (told.times[i] > (repeats_allowed[id] ? 2 : 1)) {
                return who + "told " + std::to_string(told.times[i]) + " times";
            }
            if (told.change[i].time_ns != c.time_ns || told.change[i].level != c.level) {
                return who + "told otherwise than recorded";
            }
        }
    }
    for (const Told& told : g_told) {
        if (told.times.size() > count) {
            return "a place told that the record lacks";
        }
    }
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (last[line] != g_toy.level[line] || g_log.last_level(line) != g_toy.level[line]) {
            return "line " + std::to_string(line) + " ends otherwise than recorded";
        }
    }
    if (g_finish_saw_a_hole) {
        return "a nested finish left a place handed out uncommitted";
    }
    return "";
}

constexpr int kLine = 5;
constexpr int kOther = 6;

Op write(int line, int level) { return Op{Op::write, line, level}; }
Op flip(int line) { return Op{Op::flip, line, 0}; }
Op finish() { return Op{Op::finish, 0, 0}; }

struct NestedCase {
    const char* name;
    Ops nested;       // what comes in at a step of the outer call
    Ops nested_again; // what comes in at a step of that, if anything
};

const NestedCase kCases[] = {
    {"the same line back", {write(kLine, 0)}, {}},
    {"the same line to the level being logged", {write(kLine, 1)}, {}},
    {"the same line there and back", {write(kLine, 0), write(kLine, 1)}, {}},
    {"another line", {write(kOther, 1)}, {}},
    {"the record finished", {finish()}, {}},
    {"a change, then the record finished", {write(kOther, 1), finish()}, {}},
    {"the same line back, itself interrupted by it again", {write(kLine, 0)}, {write(kLine, 1)}},
    {"the same line back, itself interrupted by another line",
     {write(kLine, 0)},
     {write(kOther, 1)}},
    {"another line, itself interrupted by the same line", {write(kOther, 1)}, {write(kLine, 0)}},
    {"a change, itself interrupted by the record finished", {write(kLine, 0)}, {finish()}},
};

// Runs the outer call with the nested ones coming in at points (at, again);
// false once `at` is past the outer call's last point.
bool run_nested(const NestedCase& c, int at, int again, std::string* fault) {
    start_case();
    g_nest = Nesting{};
    g_nest.ops = {{write(kLine, 1)}, c.nested};
    g_nest.at = {at, again};
    if (!c.nested_again.empty()) {
        g_nest.ops.push_back(c.nested_again);
        g_nest.at.push_back(0);
    }
    g_nest.seen.assign(g_nest.ops.size(), 0);
    g_nest.fired.assign(g_nest.ops.size(), false);
    g_nest.at[1] = again;
    run(g_nest.ops[0]);
    g_log.set_step_hook(nullptr, nullptr);
    *fault = fault_in_record(g_nest.finish_while_telling);
    return g_nest.fired[0];
}

TEST(ChangeLog, ACallNestedAtAnyStepOfLoggingLosesAndDoublesNothing) {
    for (const NestedCase& c : kCases) {
        const bool twice = !c.nested_again.empty();
        int runs = 0;
        for (int at = 0;; ++at) {
            std::string fault;
            bool fired = false;
            // With a second level, every point of the nested call in turn.
            for (int again = 0; again < (twice ? 64 : 1); ++again) {
                fired = run_nested(c, at, again, &fault);
                ++runs;
                EXPECT_EQ(fault, "") << c.name << ", at point " << at << " of the call"
                                     << (twice ? ", then point " + std::to_string(again) : "");
                if (twice && !g_nest.fired[1]) {
                    break; // past the nested call's last point
                }
            }
            if (!fired) {
                break;
            }
        }
        EXPECT_GT(runs, 6) << c.name; // the outer call has a point at every step
    }
}

// A call nested in a nested one, and so on, at the same step of each: far
// deeper than any handler is nested in practice. Each changes a line of
// its own (they come round again every 64) to the level the record does
// not show, so each has a change to log.
TEST(ChangeLog, NothingDependsOnHowDeeplyCallsAreNested) {
    constexpr int kDeep = 300;
    // The points of one call that logs a change, counted with none nested.
    start_case();
    g_nest = Nesting{{{flip(0)}}, {0}, {0}, {false}};
    run(g_nest.ops[0]);
    const int points = g_nest.seen[0];
    ASSERT_GE(points, 6);
    for (int at = 0; at < points; ++at) {
        start_case();
        g_nest = Nesting{};
        for (int level = 0; level <= kDeep; ++level) {
            g_nest.ops.push_back({flip(level % SIMBOARD_LINES)});
            g_nest.at.push_back(at);
        }
        g_nest.seen.assign(g_nest.ops.size(), 0);
        g_nest.fired.assign(g_nest.ops.size(), false);
        run(g_nest.ops[0]);
        g_log.set_step_hook(nullptr, nullptr);
        EXPECT_TRUE(g_nest.fired[kDeep - 1]) << "at point " << at;
        EXPECT_EQ(fault_in_record({}), "") << kDeep << " deep, at point " << at;
    }
}

} // namespace
