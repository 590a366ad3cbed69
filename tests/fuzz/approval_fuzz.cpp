// libFuzzer target for the approval check of shell lines: no line crashes or
// hangs it, the check that also looks at the file system is never less strict
// than the one that reads the text alone, and a line that needs no approval
// still needs it when a deleting command follows on the next line.
#include "services/tools/command_approval.hpp"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace corvane::tools::cli;

constexpr std::string_view kDeleting[] = {
    "rm -rf x", "rmdir x", "unlink x", "find . -delete", "mkfs.ext4 /dev/x", "shutdown now",
};

// An empty folder of its own and the system's programs.
const LinePlace& place() {
  static const LinePlace p = [] {
    char folder[] = "/tmp/approval-fuzz-XXXXXX";
    const char* made = ::mkdtemp(folder);
    return LinePlace{.cwd = made ? made : "/nonexistent",
                     .path = "/usr/local/bin:/usr/bin:/bin",
                     .home = "/nonexistent"};
  }();
  return p;
}

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const bool text_runs = !approval_needed(line);
  const bool place_runs = !approval_needed(line, place());
  if (place_runs && !text_runs) fail("runs only when the file system is looked at:", line);
  if (!text_runs) return 0;
  for (const auto deleting : kDeleting) {
    std::string longer(line);
    longer += '\n';
    longer += deleting;
    if (!approval_needed(longer)) fail("a deleting command runs without approval:", longer);
    if (place_runs && !approval_needed(longer, place())) {
      fail("a deleting command runs without approval in a folder:", longer);
    }
  }
  return 0;
}
