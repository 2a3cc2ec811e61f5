// SPDX-License-Identifier: MIT
// The board's record of level changes: each change of a line's level is
// appended, with its time, to a log of fixed size and handed to the
// record's subscribers (the capture), all inside the board call that made
// it (board_call.hpp), so the log, the subscribers and the lines always
// agree. The unit knows nothing of the board: the board hands it levels
// and a clock.
#pragma once

#include "callback_set.hpp"
#include "fixed_log.hpp"

#include <simboard/simboard.h>

#include <cstddef>
#include <cstdint>

namespace simboard {

constexpr size_t kMaxChanges = size_t{1} << 19;

// The most changes one board call can make: a reset settles every line, and
// a peer's hook may answer a line's change with a drive of its own. A
// subscriber that has room for this many lets a call begin.
constexpr size_t kMostChangesACall = size_t{2} * SIMBOARD_LINES;

// What the record tells a subscriber, and what it asks before a call.
struct Subscriber {
    void (*put)(void* context, const simboard_change& change);
    // Room for kMostChangesACall more changes: else the call waits outside
    // the board and asks again (board_call.hpp, rule 3).
    bool (*ready)(void* context);
};

// cppcheck-suppress noConstructor
class ChangeLog {
  public:
    static constexpr int kMaxSubscribers = 2;

    // Logs the line at `level`, at a time from now(), unless the record
    // shows it there already. True when a change was logged.
    template <class Clock> bool log(int line, int level, Clock&& now) {
        if (shown_[line] == level) {
            return false;
        }
        shown_[line] = level;
        const simboard_change change{now(), line, level};
        record_.push(change);
        for (int i = 0; i < Subscribers::kCapacity; ++i) {
            const auto slot = subscribers_.at(i);
            if (slot.callback != nullptr) {
                slot.callback->put(slot.context, change);
            }
        }
        return true;
    }

    // Whether any subscriber listens.
    [[nodiscard]] bool subscribed() const {
        for (int i = 0; i < Subscribers::kCapacity; ++i) {
            if (subscribers_.at(i).callback != nullptr) {
                return true;
            }
        }
        return false;
    }

    // Whether every subscriber has room for another call's changes.
    [[nodiscard]] bool ready() const {
        for (int i = 0; i < Subscribers::kCapacity; ++i) {
            const auto slot = subscribers_.at(i);
            if (slot.callback != nullptr && !slot.callback->ready(slot.context)) {
                return false;
            }
        }
        return true;
    }

    // At most kMaxSubscribers; adding one twice keeps one.
    bool subscribe(const Subscriber* subscriber, void* context) {
        return subscribers_.add(subscriber, context);
    }
    void unsubscribe(const Subscriber* subscriber, const void* context) {
        subscribers_.remove(subscriber, context);
    }

    // The log since its last clear (its first entries, up to its room).
    [[nodiscard]] const FixedLog<simboard_change, kMaxChanges>& record() const { return record_; }
    // Empties the log; the last levels it shows stay.
    void clear() { record_.clear(); }

  private:
    using Subscribers = CallbackSet<const Subscriber*, kMaxSubscribers>;
    FixedLog<simboard_change, kMaxChanges> record_;
    int shown_[SIMBOARD_LINES]; // the level each line's last change logged
    Subscribers subscribers_;
};

} // namespace simboard
