// SPDX-License-Identifier: MIT
// The environment variables the library's GPIO layers read, in one list,
// and the word a program gets for one it sets that no layer reads: a
// misspelt SIMBOARD_VDC, or simboard_vcd in lower case, would otherwise be
// ignored without a sound and the user left wondering why no capture came.
// The Python package keeps its own list of the names it reads
// (devconfig/_library.py).
//
// Header only, so that each layer builds it in with its own (hidden)
// visibility. No memory is taken: the environment is read in place and the
// distances are worked out in a fixed row on the stack.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h> // environ (a GNU extension; g++ defines _GNU_SOURCE)

namespace gpio_settings {

struct Known {
    const char* name;
    bool suggested; // false: the layer's own bookkeeping, never named to a user
};

// Every variable a layer or the package reads. A new one goes here.
inline constexpr Known kKnown[] = {
    {"SIMBOARD_VCD", true},          // the board: capture the whole run
    {"SIMBOARD_SETUP_RESULT", true}, // the board: what the set-up returns
    {"SIMBOARD_VCD_OWNER", false},   // the board: set by a capturing process for its children
    {"SIMBOARD_RUNNER_FD", false},   // the board: devconfig-sim's word that it loaded
    {"DEVCONFIG_GPIOCHIP", true},    // the character device: the chip to open
    {"DEVCONFIG_LIBRARY", true},     // the Python package: the library to load
};

inline char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The edit distance between two names, letters compared in either case;
// names are cut at kLongest characters, far beyond any real one.
inline std::size_t distance(const char* a, std::size_t a_length, const char* b) {
    constexpr std::size_t kLongest = 64;
    const std::size_t m = a_length < kLongest ? a_length : kLongest;
    std::size_t n = std::strlen(b);
    n = n < kLongest ? n : kLongest;
    std::size_t row[kLongest + 1];
    for (std::size_t j = 0; j <= n; ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= m; ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t above = row[j];
            const std::size_t replace = diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1);
            const std::size_t insert = row[j - 1] + 1;
            const std::size_t remove = above + 1;
            std::size_t best = replace < insert ? replace : insert;
            best = best < remove ? best : remove;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[n];
}

inline bool starts_with_either_case(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (upper(*text) != *prefix) {
            return false;
        }
    }
    return true;
}

// One line on standard error, from `who`, for each variable of the
// environment whose name starts with `prefix` (upper case, taken in either
// case) and is not in kKnown, naming the known one closest to it. A known
// name in the wrong case is not the known one either: getenv() tells
// SIMBOARD_VCD from simboard_vcd.
inline void warn_unknown(const char* prefix, const char* who) {
    if (environ == nullptr) {
        return;
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* name = *entry;
        const char* equals = std::strchr(name, '=');
        const std::size_t length =
            equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
        if (!starts_with_either_case(name, prefix)) {
            continue;
        }
        bool known = false;
        const char* closest = nullptr;
        std::size_t closest_distance = 0;
        for (const Known& k : kKnown) {
            if (std::strlen(k.name) == length && std::strncmp(k.name, name, length) == 0) {
                known = true;
                break;
            }
            if (!k.suggested || !starts_with_either_case(k.name, prefix)) {
                continue;
            }
            const std::size_t d = distance(name, length, k.name);
            if (closest == nullptr || d < closest_distance) {
                closest = k.name;
                closest_distance = d;
            }
        }
        if (known || closest == nullptr) {
            continue;
        }
        std::fprintf(stderr,
                     "%s: %.*s is not a setting this library reads, and is ignored; did "
                     "you mean %s?\n",
                     who, static_cast<int>(length > 200 ? 200 : length), name, closest);
    }
}

} // namespace gpio_settings
