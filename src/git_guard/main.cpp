// git: the program's own, first on the PATH of approved commands; see
// services/tools/git_guard.hpp.
#include "services/tools/git_guard.hpp"

int main(int argc, char** argv) {
  return corvane::tools::git_guard::main(argc, argv);
}
