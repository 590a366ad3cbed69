// Time stamps in RFC 3339 form.
#pragma once

#include <chrono>
#include <string>

namespace corvane::time {

using Clock = std::chrono::system_clock;

// RFC 3339 in UTC: "2026-12-16T06:33:50+00:00", with a fraction of a second only
// when it is not zero, in the fewest of 3, 6 or 9 digits that hold it exactly
// ("...T06:33:50.120+00:00").
std::string rfc3339(Clock::time_point tp);
std::string now_rfc3339();

// strftime-style formatting of the UTC time (seconds precision).
std::string format_utc(Clock::time_point tp, const char* pattern);

}  // namespace corvane::time
