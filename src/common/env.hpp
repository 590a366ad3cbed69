// The process environment as this program sees it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::env {

// The process environment as this program sees it: the variables it was
// started with (and those loaded at start-up, before any thread runs), with the
// settings changed at run time laid over them. Run-time changes never touch the
// real environment, so reading it from many threads stays safe; child
// processes get their environment from `snapshot()`.

// Value of `name`: the run-time setting when there is one, else the inherited
// variable. The bytes are returned as they are (they may not be UTF-8).
std::optional<std::string> get(std::string_view name);

// Changes `name` for this process and every child started afterwards.
void set(std::string name, std::string value);

// Every variable, run-time settings applied, sorted by name.
std::map<std::string, std::string> snapshot();

// Forgets every run-time setting (tests only).
void reset_for_tests();

}  // namespace corvane::env
