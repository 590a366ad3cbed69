// Time stamps in RFC 3339 form.
#include "common/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace corvane::time {

std::string format_utc(Clock::time_point tp, const char* pattern) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(tp);
  const std::time_t t = Clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  // `strftime` answers 0 when the result does not fit the buffer, which gives an empty string.
  return std::string(buf, n);
}

std::string rfc3339(Clock::time_point tp) {
  // Rounding down, not towards zero, keeps the fraction positive before 1970: half a second before
  // the epoch is second -1 plus 500,000,000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(tp);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(tp - secs).count();
  std::string out = format_utc(tp, "%Y-%m-%dT%H:%M:%S");
  if (nanos != 0) {
    // 120,000,000 ns gives ".120"; 120,500,000 ns fails this test and gives ".120500".
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out + "+00:00";
}

std::string now_rfc3339() {
  return rfc3339(Clock::now());
}

}  // namespace corvane::time
