// The checks of interpreters whose code may stand on the command line: awk,
// sed, Python and the others of `inline_spec`.
#pragma once

#include "services/tools/approval/program_rules.hpp"
#include "services/tools/approval/verdict.hpp"

#include <span>

namespace corvane::tools::approval {

void check_awk(Verdict& v, std::span<const Word> words);
void check_sed(Verdict& v, std::span<const Word> words);
void check_python(Verdict& v, std::span<const Word> words);
void check_inline_code(Verdict& v, const InlineSpec& spec, std::span<const Word> words);

}  // namespace corvane::tools::approval
