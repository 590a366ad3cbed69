// The approval check of shell lines: the public face of the library in
// approval/.
#include "services/tools/command_approval.hpp"

#include "services/tools/approval/program_rules.hpp"
#include "services/tools/approval/scanner.hpp"

#include <fmt/format.h>

namespace corvane::tools::cli {

namespace {

// A named program outranks an unsure mark when the check holds both, so the refusal can say which
// program it is about. The name is moved out of `c`, so this has to be the last use of the check.
std::optional<ApprovalNeed> answer(approval::Check& c) {
  if (c.program) return ApprovalNeed{std::move(c.program)};
  if (c.unsure) return ApprovalNeed{};
  return std::nullopt;
}

}  // namespace

bool is_denied_cli_command(std::string_view program) {
  return program == "dd" || program == "mkfs" || program == "reboot" || program == "shutdown";
}

bool is_destructive_but_allowed_with_approval(std::string_view program) {
  return program == "rm" || program == "rmdir";
}

std::span<const std::string_view> destructive_programs() {
  return approval::destructive_programs();
}

std::span<const std::string_view> destructive_program_prefixes() {
  return approval::destructive_prefixes();
}

bool is_destructive_program(std::string_view name) {
  return approval::is_destructive_program(name);
}

std::string approval_refusal_text(std::string_view program) {
  return fmt::format("Command '{}' requires explicit approval (destructive).", program);
}

// An empty `program` is how both `answer` and the NUL tests report a line that could not be
// followed, so it gets the text without a name.
std::string approval_refusal_text(const ApprovalNeed& need) {
  if (need.program) return approval_refusal_text(*need.program);
  return "Command line cannot be checked safely; it requires explicit approval.";
}

std::optional<ApprovalNeed> approval_needed(std::string_view line) {
  approval::Check c;
  // The shell never sees what follows a NUL byte.
  if (line.find('\0') != std::string_view::npos) return ApprovalNeed{};
  approval::Scanner(line, 0, c, false).script(false);
  approval::final_checks(c, false);
  return answer(c);
}

std::optional<ApprovalNeed> approval_needed(std::string_view line, const LinePlace& place) {
  approval::Check c;
  // Only the address is kept, so `place` has to outlive the scans and the final checks.
  c.place = &place;
  if (line.find('\0') != std::string_view::npos) return ApprovalNeed{};
  approval::Scanner(line, 0, c, false).script(false);
  // Both scans write into the same `Check`, so the second adds to what the first found. It is
  // skipped when the first already left `c` done.
  if (!c.done()) approval::Scanner(line, 0, c, true).script(false);
  approval::final_checks(c, true);
  return answer(c);
}

}  // namespace corvane::tools::cli
