// SPDX-License-Identifier: MIT
// A fixed set of callbacks, each with the context it is called with: the
// board's hooks and the record's subscribers. Zero-filled static storage is
// its empty state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace simboard {

// cppcheck-suppress noConstructor
template <class Callback, size_t Capacity> class CallbackSet {
  public:
    struct Slot {
        Callback callback;
        void* context;
    };
    static constexpr int kCapacity = static_cast<int>(Capacity);

    // Adding one twice keeps one; false when every slot is taken.
    bool add(Callback callback, void* context) {
        Slot* free_slot = nullptr;
        for (Slot& slot : slots_) {
            if (slot.callback == callback && slot.context == context) {
                return true;
            }
            if (slot.callback == nullptr && free_slot == nullptr) {
                free_slot = &slot;
            }
        }
        if (free_slot == nullptr) {
            return false;
        }
        *free_slot = Slot{callback, context};
        return true;
    }

    void remove(Callback callback, const void* context) {
        std::replace_if(
            std::begin(slots_), std::end(slots_),
            [&](const Slot& slot) { return slot.callback == callback && slot.context == context; },
            Slot{});
    }

    // Slot `i`, empty or not (callback null).
    [[nodiscard]] Slot at(int i) const { return slots_[static_cast<unsigned>(i)]; }

  private:
    Slot slots_[Capacity];
};

} // namespace simboard
