// The Python deletion guard: the interpreter arguments and the site module
// that install it, with the approval check's program rules.
#include "services/tools/python_guard.hpp"

#include "common/json.hpp"
#include "embedded/python_guard_hook.hpp"
#include "embedded/python_guard_judge.hpp"
#include "embedded/python_guard_site_start.hpp"
#include "embedded/python_guard_start.hpp"
#include "services/tools/approval/program_rules.hpp"

#include <fmt/format.h>

#include <string_view>

namespace corvane::tools::python_exec {

std::vector<std::string> guarded_interpreter_args(const std::string& script,
                                                  const std::string& marker) {
  return {"-S",
          "-c",
          std::string(embedded::python_guard_start),
          std::string(embedded::python_guard_judge),
          std::string(embedded::python_guard_hook),
          script,
          marker,
          approval::guard_rules_text()};
}

std::string guard_site_module(const std::string& marker) {
  const auto literal = [](std::string_view text) {
    // A JSON string is a Python string literal as well.
    std::string out;
    json::append_string_literal(out, text);
    return out;
  };
  return fmt::format("JUDGE = {}\nHOOK = {}\nMARKER = {}\nRULES = {}\n{}",
                     literal(embedded::python_guard_judge), literal(embedded::python_guard_hook),
                     literal(marker), literal(approval::guard_rules_text()),
                     embedded::python_guard_site_start);
}

}  // namespace corvane::tools::python_exec
