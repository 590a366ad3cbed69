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

// Why a line may not run without the user's approval.
struct ApprovalNeed {
  // The listed program the line runs, as written; nothing when the line
  // cannot be followed, so no program word can be named.
  std::optional<std::string> program;
};

// The refusal of a line that needs approval and was not given it: the listed
// program's own text, or the text for a line that cannot be checked.
std::string approval_refusal_text(std::string_view program);
std::string approval_refusal_text(const ApprovalNeed& need);

// Looks at every simple command that `sh -c line` would run and answers why
// the line needs the user's approval, or nothing when it may run without it.
//
// A line needs approval when any of its commands runs one of the programs
// above, compared by base name ("/bin/rm" is "rm"). Commands are found across
// `;`, `&`, `|`, `&&`, `||`, line breaks, subshells, braces, compound commands,
// `$( )` and backquote substitutions (also inside double quotes), behind
// leading VAR=value assignments and behind wrappers such as sudo, env, nice,
// nohup, time, command, exec, xargs, timeout and `find -exec`; the script of
// `sh -c` (bash, zsh, ...) is looked into the same way.
//
// A line the analysis cannot follow with confidence needs approval too, with
// no program named: unbalanced quotes or parentheses, here-documents, `case`,
// eval, alias and trap, a shell reading its script from standard input, a
// program word that an expansion or a pattern decides, an unknown option of a
// wrapper. Whichever of the two the analysis meets first decides.
std::optional<ApprovalNeed> approval_needed(std::string_view line);

}  // namespace corvane::tools::cli
