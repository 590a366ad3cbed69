// Judges of program text given to other interpreters on a command line:
// Python, awk and sed code that may start programs or delete.
#pragma once

#include <string_view>

namespace corvane::tools::approval {

// Judges the text of Python code given on the command line: code that deletes
// (a superset of the Python tool's own patterns), starts programs or builds
// code at run time cannot be checked.
bool python_code_is_safe(std::string_view code);

// An awk program that calls `system`, pipes to or from a command, or uses
// gawk's directives and indirect calls cannot be checked.
bool awk_program_is_safe(std::string_view program);

// Reads a sed script as GNU sed does; false when it runs commands (the `e`
// command or the `e` flag of `s`) or cannot be read with confidence.
bool sed_script_is_safe(std::string_view script);

}  // namespace corvane::tools::approval
