// SPDX-License-Identifier: MIT
// The board's record of level changes: each change of a line's level gets
// a place of its own (numbered from the first change ever) and a time, is
// kept in a log of fixed size and is handed to the record's subscribers
// (the capture). The unit knows nothing of the board: the model it records
// comes in as a Model, so the board's core, and a test, can each drive it.
//
// Who writes here. The board's lock admits one thread; any other call that
// meets a call already under way here is a nested one on that thread: a
// signal handler's board call inside the program's, or a hook's inside
// either. So nothing here ever waits, and a nested call may come in between
// any two steps. The words below:
// - a change's *intent*: the line, the level, the place and the time a call
//   is about to log, noted in the call's own frame and linked to the intent
//   of the call it interrupted, so nested calls can read it;
// - the *sequence*: the count of places handed out; a call *claims* the
//   place it read from it with one compare-and-swap;
// - *commit*: the change is stored at its place in the log;
// - *publish*: each subscriber is told of it.
//
// What holds at every step, whatever is nested in between:
// 1. Sequence: each place is handed out once, and in place order the times
//    increase strictly. A call reads the sequence, then takes its time; a
//    claim anyone made in between makes its own fail, and it starts again
//    with a later time.
// 2. Intent before claim: a call notes its intent before it claims, with
//    the place it read, and takes it back before noting another. Live
//    intents, oldest to youngest, have non-decreasing places.
// 3. Holding a place: an intent holds its place when its claim succeeded.
//    A nested call tells so without asking the interrupted call: the intent
//    is marked claimed, or the sequence is past its place while no younger
//    intent was noted at that place and no younger call marked it beaten.
//    A call whose claim succeeds marks beaten the older intents noted at
//    its place (they read the sequence before it, and their claims fail).
// 4. No change doubled: a level is logged only when it differs from the
//    last level the record shows for its line, counting the changes of
//    interrupted calls that hold their places; so a line's changes
//    alternate in place order.
// 5. No change lost: when log() returns, the record's last level for the
//    line is the model's, as of a moment after every call nested in it: a
//    call that was interrupted looks at the line again.
// 6. Commit before publish: a change is in the log (while it has room)
//    before any subscriber is told of it. finish_interrupted(), which a
//    nested call makes before it reads the log whole or ends a subscriber,
//    commits and publishes the changes of the calls it interrupted that
//    hold their places.
// 7. Publish once: every subscriber is told of each committed change once,
//    in the order its call told them, save one case: when
//    finish_interrupted() comes in while a subscriber is being told, it
//    tells that subscriber again from the start, so a subscriber's handling
//    of a place must take a repeat of the same change.
// 8. Depth: nothing here is per depth. Each nested call adds its intent to
//    the chain in its own frame, so the rules above hold at any depth the
//    thread's stack has room for, the deepest included.
// 9. Between threads: the board's lock orders them; intents are read only
//    by calls nested on their own thread, ordered by signal fences.
//
// Not supported: leaving a call here other than by returning from it,
// e.g. siglongjmp out of a signal handler that interrupted one (its intent
// would stay in the chain after its frame is gone; the board's lock stays
// taken too).
#pragma once

#include "callback_set.hpp"
#include "fixed_log.hpp"

#include <simboard/simboard.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace simboard {

constexpr size_t kMaxChanges = size_t{1} << 19;

// What the log records: a line's level now, and a time (strictly later
// than every time it gave before).
struct Model {
    int (*level)(void* context, int line);
    uint64_t (*now)(void* context);
    void* context;
};

// Told of every committed change (see 7 above).
using Subscriber = void (*)(void* context, uint64_t place, const simboard_change& change);

// The steps of logging one change, in order, for a test to come in at.
enum class LogStep { read, noted, won, claimed, committed, told };
using StepHook = void (*)(void* context, LogStep step);

struct Intent {
    Intent* older; // the interrupted call's, or none
    int line;
    int level;
    uint64_t place;
    uint64_t time;
    bool noted;    // the fields above are this attempt's
    bool claimed;  // this call's claim succeeded
    bool beaten;   // a nested call claimed this place first
    int told;      // subscriber slots told so far
    bool all_told; // every slot, by this call or one nested in it
};

// cppcheck-suppress noConstructor
class ChangeLog {
  public:
    static constexpr int kMaxSubscribers = 2;

    // Logs the line's level as the model gives it, unless the record shows
    // it last already. True when a change was logged.
    bool log(int line, const Model& model);

    // The level the record shows last for the line (0 before any change),
    // the changes of interrupted calls that hold their places included.
    [[nodiscard]] int last_level(int line) const;

    // Commits and publishes the changes of the calls the current one
    // interrupted (see 6 above).
    void finish_interrupted();

    // At most kMaxSubscribers; adding one twice keeps one.
    bool subscribe(Subscriber subscriber, void* context) {
        return subscribers_.add(subscriber, context);
    }
    void unsubscribe(Subscriber subscriber, const void* context) {
        subscribers_.remove(subscriber, context);
    }

    // For tests: called at each step of every change logged.
    void set_step_hook(StepHook hook, void* context) {
        step_hook_ = hook;
        step_context_ = context;
    }

    // The log since its last clear (the first entries, up to its room).
    [[nodiscard]] size_t size() const { return record_.size(); }
    [[nodiscard]] uint64_t dropped() const { return record_.dropped(); }
    [[nodiscard]] uint64_t next_place() const { return record_.next_place(); }
    const simboard_change& operator[](size_t i) const { return record_[i]; }
    // Empties the log; the last levels it shows stay.
    void clear() { record_.clear(); }

  private:
    void step(LogStep s) const {
        if (step_hook_ != nullptr) {
            step_hook_(step_context_, s);
        }
    }
    [[nodiscard]] bool holds(const Intent& intent, bool younger_at_same) const;
    bool try_once(Intent& mine, const Model& model);
    void show(int line, uint64_t place, int level);
    void commit_and_publish(Intent& intent);

    FixedLog<simboard_change, kMaxChanges> record_;
    // What the log last shows of each line: (place + 1) << 1 | the level of
    // its latest change in place order; 0 for none.
    std::atomic<uint64_t> shown_[SIMBOARD_LINES];
    Intent* youngest_; // the chain of live intents
    // Calls of log() so far: a call that sees it
    // unchanged at its end had none nested in it.
    unsigned entries_;
    CallbackSet<Subscriber, kMaxSubscribers> subscribers_;
    StepHook step_hook_;
    void* step_context_;
};

} // namespace simboard
