// SPDX-License-Identifier: MIT
// The performance tables (docs/performance.md), rendered from the rounds' results.
#pragma once

#include "rounds.hpp"

#include <string>
#include <vector>

namespace devbench {

// The tables' Markdown, and whether every byte's median lies within 10 %
// of its model (those that do not are listed after the tables).
struct Output {
    std::string text;
    bool all_within = true; // every byte's median within 10 % of its model
    std::string misses;     // the bytes that are not, a line each
};

Output render_tables(const std::vector<Round>& rounds);

} // namespace devbench
