#include "services/updates/feed.hpp"

#include "services/updates/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::updates {
namespace {

Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

TEST(UpdateVersionTest, OnlyStrictSemanticVersionsParse) {
  for (const char* good :
       {"0.1.1", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+001", "1.0.0-x-y--z",
        "18446744073709551615.0.0", "1.0.0-99999999999999999999999"}) {
    EXPECT_TRUE(parse_version(good)) << good;
    EXPECT_EQ(to_string(v(good)), good);
  }
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.02.0", "v1.0.0", " 1.0.0",
                          "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0+a..b", "1.0.0-a_b",
                          "1.-1.0", "18446744073709551616.0.0", "1.0.0 "}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdateVersionTest, PrecedenceIncludesBuildMetadata) {
  // Each row is strictly lower than the next.
  const char* ascending[] = {
      "0.1.0",         "0.1.1-alpha",
      "0.1.1-alpha.1", "0.1.1-alpha.beta",
      "0.1.1-beta",    "0.1.1-beta.2",
      "0.1.1-beta.11", "0.1.1-rc.1",
      "0.1.1",         "0.1.1+1",
      "0.1.1+2",       "0.1.1+10",
      "0.1.1+10.a",    "0.1.1+a",
      "0.1.2",         "0.2.0",
      "1.0.0",         "1.0.0+99999999999999999999",
      "10.0.0",
  };
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater);
    EXPECT_EQ(compare(v(ascending[i]), v(ascending[i])), std::strong_ordering::equal);
  }
  // Leading zeros of a build identifier only break a tie of equal values.
  EXPECT_EQ(compare(v("1.0.0+01"), v("1.0.0+1")), std::strong_ordering::less);
  EXPECT_EQ(compare(v("1.0.0+01"), v("1.0.0+2")), std::strong_ordering::less);
}

TEST(UpdateFeedTest, RfcThreeThreeThreeNineDates) {
  for (const char* good :
       {"2026-01-31T09:30:00Z", "2026-01-31t09:30:00z", "2026-01-31T09:30:00.5+05:30",
        "2026-01-31T09:30:00.123456789-00:00", "2024-02-29T23:59:60Z", "0000-01-01T00:00:00Z"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  for (const char* bad :
       {"", "2026-01-31", "31-01-2026T09:30:00Z", "31.01.2026", "2026-01-31 09:30:00Z",
        "2026-01-31T09:30Z", "2026-01-31T09:30:00", "2026-01-31T09:30:00+0530",
        "2026-01-31T09:30:00.Z", "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z",
        "2025-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-01-31T24:00:00Z",
        "2026-01-31T09:60:00Z", "2026-01-31T09:30:61Z", "2026-01-31T09:30:00+24:00",
        "2026-01-31T09:30:00Z ", "2026-1-31T09:30:00Z"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

TEST(UpdateFeedTest, PlatformKeyIsThisSystems) {
#if defined(__x86_64__)
  EXPECT_EQ(platform_key(), "linux-x86_64");
#else
  EXPECT_EQ(platform_key(), "linux-aarch64");
#endif
}

TEST(UpdateFeedTest, OffersOnlyNewerVersionsWithAPackageForThisPlatform) {
  const Version running = v("0.1.1");
  const std::string ours = "linux-x86_64";
  const std::string pkg = R"("url": "https://u.test/p", "signature": "c2ln")";
  const std::string mine =
      R"("linux-x86_64": {"url": "https://u.test/mine", "signature": "bWluZQ=="})";
  const std::string theirs =
      R"("darwin-aarch64": {"url": "https://u.test/mac", "signature": "bWFj"})";

  struct Case {
    const char* name;
    std::string feed;
    const char* version;  // offered version; nullptr: nothing offered
    const char* url;      // the package's address when offered
    const char* error;    // part of the error text
  } cases[] = {
      {"newer, top level", R"({"version": "0.1.2", )" + pkg + "}", "0.1.2", "https://u.test/p",
       nullptr},
      {"same version behind a v", R"({"version": "v0.1.1", )" + pkg + "}", nullptr, nullptr,
       nullptr},
      {"any number of v", R"({"version": "vvv0.1.2", )" + pkg + "}", "0.1.2", "https://u.test/p",
       nullptr},
      {"pre-release of the running version", R"({"version": "0.1.1-beta", )" + pkg + "}", nullptr,
       nullptr, nullptr},
      {"build metadata counts", R"({"version": "0.1.1+2", )" + pkg + "}", "0.1.1+2",
       "https://u.test/p", nullptr},
      {"older", R"({"version": "0.0.9", )" + pkg + "}", nullptr, nullptr, nullptr},
      {"name stands for version", R"({"name": "v0.2.0", )" + pkg + "}", "0.2.0", "https://u.test/p",
       nullptr},
      {"version wins over name", R"({"version": "0.1.0", "name": "9.9.9", )" + pkg + "}", nullptr,
       nullptr, nullptr},
      {"this platform's entry",
       R"({"version": "0.1.2", "platforms": {)" + theirs + ", " + mine + "}}", "0.1.2",
       "https://u.test/mine", nullptr},
      {"this platform before the top level",
       R"({"version": "0.1.2", )" + pkg + R"(, "platforms": {)" + mine + "}}", "0.1.2",
       "https://u.test/mine", nullptr},
      {"top level serves when the platforms miss us",
       R"({"version": "0.1.2", )" + pkg + R"(, "platforms": {)" + theirs + "}}", "0.1.2",
       "https://u.test/p", nullptr},
      {"other platforms only", R"({"version": "0.1.2", "platforms": {)" + theirs + "}}", nullptr,
       nullptr, "without a package and signature for linux-x86_64"},
      {"no signature", R"({"version": "0.1.2", "url": "https://u.test/p"})", nullptr, nullptr,
       "without a package and signature"},
      {"our entry without a signature",
       R"({"version": "0.1.2", )" + pkg +
           R"(, "platforms": {"linux-x86_64": {"url": "https://u.test/x"}}})",
       nullptr, nullptr, "without a package and signature"},
      {"no package but nothing newer", R"({"version": "0.1.1"})", nullptr, nullptr, nullptr},
      {"notes and a valid date",
       R"({"version": "0.1.2", "notes": "Fixes", "pub_date": "2026-01-31T09:30:00Z", )" + pkg + "}",
       "0.1.2", "https://u.test/p", nullptr},
      {"day-first date", R"({"version": "0.1.2", "pub_date": "31/01/2026", )" + pkg + "}", nullptr,
       nullptr, "is not an RFC 3339 date-time"},
      {"date without time", R"({"version": "0.1.2", "pub_date": "2026-01-31", )" + pkg + "}",
       nullptr, nullptr, "is not an RFC 3339 date-time"},
      {"bad date even when not newer", R"({"version": "0.1.0", "pub_date": "yesterday"})", nullptr,
       nullptr, "is not an RFC 3339 date-time"},
      {"null fields are absent",
       R"({"version": "0.1.2", "notes": null, "pub_date": null, )" + pkg + "}", "0.1.2",
       "https://u.test/p", nullptr},
      {"no version", "{" + pkg + "}", nullptr, nullptr, "missing field `version`"},
      {"version not text", R"({"version": 2, )" + pkg + "}", nullptr, nullptr, "must be text"},
      {"not a version", R"({"version": "latest", )" + pkg + "}", nullptr, nullptr,
       "`latest` is not a semantic version"},
      {"notes not text", R"({"version": "0.1.2", "notes": 5, )" + pkg + "}", nullptr, nullptr,
       "`notes` must be text"},
      {"platforms not an object", R"({"version": "0.1.2", "platforms": [], )" + pkg + "}", nullptr,
       nullptr, "`platforms` must be an object"},
      {"not an object", R"(["0.1.2"])", nullptr, nullptr, "expected an object"},
      {"not JSON", "<html>", nullptr, nullptr, "invalid update feed"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(c.feed, running, ours);
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    if (c.version == nullptr) {
      EXPECT_FALSE(*r) << c.name;
      continue;
    }
    ASSERT_TRUE(*r) << c.name;
    EXPECT_EQ((*r)->version, c.version) << c.name;
    EXPECT_EQ((*r)->url, c.url) << c.name;
  }

  auto full = read_feed(
      R"({"version": "0.1.2", "notes": "Fixes", "pub_date": "2026-01-31T09:30:00Z", )" + pkg + "}",
      running, ours);
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->notes, "Fixes");
  EXPECT_EQ((*full)->pub_date, "2026-01-31T09:30:00Z");
  EXPECT_EQ((*full)->signature, "c2ln");
}

}  // namespace
}  // namespace corvane::updates
