// corvane-confine WRITABLE... -- PROGRAM ARGV0 ARGS...
//
// The last step before a run nobody approved starts inside its namespace
// sandbox: confines itself with Landlock to the writable folders (the
// namespace's mounts are in place by then, and a Landlock-confined process
// could not have made them) and loads the system-call filter, then runs the
// program, a path, with the arguments after it, argv[0] included, and this
// process's environment.
#include "common/sandbox.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  int sep = 1;
  while (sep < argc && std::strcmp(argv[sep], "--") != 0) ++sep;
  if (sep + 2 >= argc) {
    std::fprintf(stderr, "usage: corvane-confine WRITABLE... -- PROGRAM ARGV0 ARGS...\n");
    return 126;
  }
  const std::vector<std::string> writable(argv + 1, argv + sep);
  // The namespace's /dev/shm is the run's own.
  auto ruleset = corvane::sandbox::build(writable, true);
  if (!ruleset) {
    std::fprintf(stderr, "corvane-confine: %s\n", ruleset.error().c_str());
    return 126;
  }
  auto filter = corvane::sandbox::filter(false);
  if (!filter) {
    std::fprintf(stderr, "corvane-confine: %s\n", filter.error().c_str());
    return 126;
  }
  if (const int rc = ruleset->apply(); rc != 0) {
    std::fprintf(stderr, "corvane-confine: %s\n", std::strerror(rc));
    return 126;
  }
  if (const int rc = filter->apply(); rc != 0) {
    std::fprintf(stderr, "corvane-confine: %s\n", std::strerror(rc));
    return 126;
  }
  // Nothing this process was handed reaches the run: not the descriptor of
  // this step's own file, through which it could be written.
  ::close_range(3, ~0U, 0);
  const char* program = argv[sep + 1];
  ::execv(program, argv + sep + 2);
  std::fprintf(stderr, "corvane-confine: %s: %s\n", program, std::strerror(errno));
  return 127;
}
