#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::tools::cli {

// Programs the agent's shell tool runs only with the user's approval. Both
// compare the whole program name, exactly.

// "dd", "mkfs", "reboot", "shutdown".
bool is_denied_cli_command(std::string_view program);
// "rm", "rmdir".
bool is_destructive_but_allowed_with_approval(std::string_view program);

// The refusal of a line that needs approval and was not given it.
std::string approval_refusal_text(std::string_view program);

// Looks at every simple command that `sh -c line` would run and answers the
// program word to name in the refusal when the line needs the user's approval,
// or nothing when it may run without it.
//
// A line needs approval when any of its commands runs one of the programs
// above, compared by base name ("/bin/rm" is "rm"). Commands are found across
// `;`, `&`, `|`, `&&`, `||`, line breaks, subshells, braces, compound commands,
// `$( )` and backquote substitutions (also inside double quotes), behind
// leading VAR=value assignments and behind wrappers such as sudo, env, nice,
// nohup, time, command, exec, xargs, timeout and `find -exec`; the script of
// `sh -c` (bash, zsh, ...) is looked into the same way.
//
// A line the analysis cannot follow with confidence needs approval too:
// unbalanced quotes or parentheses, here-documents, `case`, eval, alias and
// trap, a shell reading its script from standard input, a program word that an
// expansion or a pattern decides, an unknown option of a wrapper. The word
// named then is the program at which the analysis gave up, or `fallback` when
// it gave up outside any command.
std::optional<std::string> program_needing_approval(std::string_view line,
                                                    std::string_view fallback);

}  // namespace corvane::tools::cli
