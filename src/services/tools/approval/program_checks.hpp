// The checks of single commands by their program: each reads the command's
// words and answers the steps the walk takes for them.
#pragma once

#include "services/tools/approval/verdict.hpp"
#include "services/tools/approval/words.hpp"

#include <span>
#include <string_view>

namespace corvane::tools::approval {

// The word names a file that tells a program what to run.
bool names_recipe(const Word& w);

// Judges a command whose program is of class `cls` (see `class_of`). With
// `open_tail` the command gets more words than the line shows (from xargs).
Verdict check_command(std::string_view cls, std::span<const Word> words, bool open_tail);

}  // namespace corvane::tools::approval
