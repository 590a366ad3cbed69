/*
 * Checks the text forms of fixed UTC instants, and the shape and distinctness of generated UUIDs.
 */
#include "common/time.hpp"
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {
using namespace std::chrono;
using corvane::time::Clock;

TEST(Time, Rfc3339WritesTheShortestExactFraction) {
  const Clock::time_point base = Clock::time_point(seconds(1797402830));
  // Fractions grow in steps of three digits, to the fewest that lose nothing: 120 ms is written
  // .120, not .12, and 1000 us is .001, not .001000. A whole second has no fraction.
  struct Case {
    nanoseconds frac;
    std::string suffix;
  } cases[] = {
      {nanoseconds(0), "+00:00"},
      {milliseconds(120), ".120+00:00"},
      {microseconds(123456), ".123456+00:00"},
      {microseconds(1000), ".001+00:00"},
      {nanoseconds(1), ".000000001+00:00"},
      {nanoseconds(999999999), ".999999999+00:00"},
  };
  for (const auto& c : cases) {
    const auto tp = base + duration_cast<Clock::duration>(c.frac);
    EXPECT_EQ(corvane::time::rfc3339(tp), "2026-12-16T06:33:50" + c.suffix);
  }
  EXPECT_EQ(corvane::time::format_utc(base, "%Y-%m-%dT%H-%M-%S"), "2026-12-16T06-33-50");
  EXPECT_EQ(corvane::time::rfc3339(Clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(Uuid, VersionFourLowerCaseAndDistinct) {
  // The fixed 4 is the version digit. [89ab] is the variant digit, whose top two bits are 10.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = corvane::uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
