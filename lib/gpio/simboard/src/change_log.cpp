// SPDX-License-Identifier: MIT
// The board's record of level changes; the rules it keeps are numbered in
// change_log.hpp and cited here by number.
#include "change_log.hpp"

namespace simboard {

namespace {

// Keeps the compiler from moving, across the point it marks, the plain
// stores and loads a nested call on this thread reads or makes.
void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

constexpr uint64_t kNoPlace = ~uint64_t{0};

} // namespace

// Rule 3. `younger_at_same` tells whether a younger live intent was noted at
// this one's place: then the claim of that place, if made, is not this one's.
bool ChangeLog::holds(const Intent& intent, bool younger_at_same) const {
    if (!intent.noted) {
        return false;
    }
    if (intent.claimed) {
        return true;
    }
    return !intent.beaten && !younger_at_same && record_.next_place() > intent.place;
}

int ChangeLog::last_level(int line) const {
    const uint64_t shown = load_relaxed(shown_[line]);
    uint64_t latest = shown >> 1; // place + 1, 0 for none
    int level = static_cast<int>(shown & 1u);
    // Youngest first; by rule 2 the nearest younger noted intent has the
    // lowest place of all the younger ones.
    uint64_t younger = kNoPlace;
    for (const Intent* i = youngest_; i != nullptr; i = i->older) {
        if (!i->noted) {
            continue;
        }
        if (i->line == line && holds(*i, younger == i->place) && i->place + 1 > latest) {
            latest = i->place + 1;
            level = i->level;
        }
        younger = i->place;
    }
    return level;
}

// Notes that the change at `place` puts the line at `level`, unless a
// later place shows the line already (a nested call's, made after this
// one's claim and before this).
void ChangeLog::show(int line, uint64_t place, int level) {
    const uint64_t mine = ((place + 1) << 1) | static_cast<unsigned>(level);
    uint64_t now = load_relaxed(shown_[line]);
    while ((now >> 1) < place + 1 &&
           !shown_[line].compare_exchange_weak(now, mine, std::memory_order_relaxed)) {
    }
}

// Rules 6 and 7: committing again stores the same entry. The slots are
// told in order, and each is marked told once it has been; a call nested
// in between may tell that slot again (it was being told), and the rest,
// and then marks them all told, which the interrupted call sees when it
// resumes, before it tells another.
void ChangeLog::commit_and_publish(Intent& intent) {
    const simboard_change change{intent.time, intent.line, intent.level};
    record_.put(intent.place, change);
    step(LogStep::committed);
    while (!intent.all_told && intent.told < kMaxSubscribers) {
        const int told = intent.told;
        const auto slot = subscribers_.at(told);
        if (slot.callback != nullptr) {
            slot.callback(slot.context, intent.place, change);
        }
        intent.told = told + 1;
        fence();
    }
    intent.all_told = true;
    fence();
    step(LogStep::told);
}

// Logs the line's level, unless the record shows it already (false).
bool ChangeLog::try_once(Intent& mine, const Model& model) {
    int level = 0;
    uint64_t at = 0;
    uint64_t time = 0;
    auto now = [&model] { return model.now(model.context); };
    auto ready = [&](uint64_t seen, uint64_t when) {
        // The last try's intent is taken back first (rule 2).
        mine.noted = false;
        fence();
        level = model.level(model.context, mine.line);
        step(LogStep::read);
        if (last_level(mine.line) == level) {
            return false; // rule 4
        }
        mine.level = level;
        mine.place = seen;
        mine.time = when;
        mine.claimed = false;
        mine.beaten = false;
        mine.told = 0;
        mine.all_told = false;
        fence();
        mine.noted = true;
        fence();
        step(LogStep::noted);
        return true;
    };
    if (!claim_in_time_order(
            record_.sequence(), now, [](uint64_t) { return uint64_t{1}; }, ready, &at, &time)) {
        return false;
    }
    step(LogStep::won);
    mine.claimed = true;
    fence();
    // Rule 3: the older intents noted at this place lost it to this one.
    for (Intent* o = mine.older; o != nullptr && (!o->noted || o->place >= at); o = o->older) {
        if (o->noted && !o->claimed && o->place == at) {
            o->beaten = true;
        }
    }
    fence();
    step(LogStep::claimed);
    show(mine.line, at, level);
    commit_and_publish(mine);
    return true;
}

bool ChangeLog::log(int line, const Model& model) {
    Intent mine{youngest_, line, 0, 0, 0, false, false, false, 0, false};
    const unsigned entered = ++entries_;
    fence();
    youngest_ = &mine;
    fence();
    bool logged = false;
    // Rule 5: a call nested in this one may have changed the line after it
    // was read, and found the record showing the level it had then. (One
    // that came in while this call counted itself in counted itself before
    // this call read anything.)
    for (;;) {
        logged = try_once(mine, model) || logged;
        mine.noted = false;
        fence();
        if (entries_ == entered || last_level(line) == model.level(model.context, line)) {
            break;
        }
    }
    fence();
    youngest_ = mine.older;
    fence();
    return logged;
}

void ChangeLog::finish_interrupted() {
    uint64_t younger = kNoPlace;
    for (Intent* i = youngest_; i != nullptr; i = i->older) {
        if (!i->noted) {
            continue;
        }
        if (holds(*i, younger == i->place)) {
            commit_and_publish(*i);
        }
        younger = i->place;
    }
}

} // namespace simboard
