// The system's text for an errno value.
#include "common/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace corvane {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, err);
}

}  // namespace corvane
