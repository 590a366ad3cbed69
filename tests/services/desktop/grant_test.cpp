/*
 * Checks which service calls a page may make and which paths and addresses they may touch. The
 * grant table and the table of served operations are tied together: check_call has to allow every
 * operation that is served. The later tests take the pieces below that one by one, the wildcard
 * matcher first and then the scopes built from patterns.
 */
#include "services/desktop/grant.hpp"
#include "services/desktop/service_table.hpp"

#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {
using namespace corvane;
using namespace corvane::desktop;

TEST(Grant, EveryEntryIsForEveryWindowOfLocalPagesAndListedOnce) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& entry : grant_table()) {
    EXPECT_EQ(entry.window, "*") << entry.service << "." << entry.operation;
    EXPECT_TRUE(entry.local_only) << entry.service << "." << entry.operation;
    // The insertion reports false for a pair already present, which is how a duplicate entry is
    // found.
    EXPECT_TRUE(seen.emplace(entry.service, entry.operation).second)
        << entry.service << "." << entry.operation;
  }
}

TEST(Grant, CoversEveryServedOperationListedOnce) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& op : service_table()) {
    EXPECT_TRUE(check_call(op.service, op.operation, "main", true))
        << op.service << "." << op.operation;
    EXPECT_TRUE(seen.emplace(op.service, op.operation).second) << op.service << "." << op.operation;
    // Compares addresses: the lookup has to return the table's own entry, not an equal copy.
    EXPECT_EQ(find_service_operation(op.service, op.operation), &op);
  }
  EXPECT_EQ(find_service_operation("fs", "remove"), nullptr);
  EXPECT_TRUE(reads_key("fs", "watch", "delayMs"));
  EXPECT_FALSE(reads_key("fs", "watch", "recursive"));
}

TEST(Grant, ChecksCalls) {
  struct Case {
    std::string service, operation, label;
    bool local;
    std::string error;  // empty when allowed
  };
  // A window label made at run time, "win-" and a fresh id, is accepted just like "main". The last
  // case differs in its page, which is not local, and gets a message of its own.
  const Case cases[] = {
      {"fs", "rename", "win-" + uuid_v4(), true, ""},
      {"fs", "rename", "main", true, ""},
      {"window", "start_dragging", "main", true, ""},
      {"window_state", "save_window_state", "main", true, ""},
      {"fs", "remove", "main", true, "fs.remove not allowed (not granted)"},
      {"window", "close", "main", true, "window.close not allowed (not granted)"},
      {"fs", "read_text_file", "main", false,
       "fs.read_text_file not allowed (not granted to this page)"},
  };
  for (const auto& c : cases) {
    const auto result = check_call(c.service, c.operation, c.label, c.local);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.service << "." << c.operation << ": " << result.error();
    } else {
      // Has to stop here when the call is allowed, because error() may only be read from a failed
      // result.
      ASSERT_FALSE(result) << c.service << "." << c.operation;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(GrantGlob, MatchesWildcards) {
  struct Case {
    std::string_view pattern, text;
    bool leading_dot_literal, matches;
  };
  const Case cases[] = {
      {"**", "/home/u/proj/.corvane/x.json", false, true},
      {"**", "/home/u/proj/.corvane/x.json", true, false},
      {"**/x.json", "/home/u/proj/.corvane/x.json", false, true},
      {"**/x.json", "/home/u/proj/.corvane/x.json", true, false},
      {"**/x.json", "/home/u/proj/x.json", true, true},
      {"/home/**/x.json", "/home/x.json", false, true},
      {"/home/*/x.json", "/home/u/x.json", false, true},
      {"/home/*/x.json", "/home/u/v/x.json", false, false},
      {"/home/*", "/home/.hidden", true, false},
      {"/home/u/?.json", "/home/u/é.json", false, true},
      {"/home/u?x", "/home/u/x", false, false},
      {"*", "win-1", false, true},
      {"main", "main2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text, c.leading_dot_literal), c.matches)
        << c.pattern << " ~ " << c.text << " literal dot " << c.leading_dot_literal;
  }
}

TEST(GrantScope, AllowsPathsAndUrls) {
  // The path runs through a dot folder, so this scope's wildcards have to match leading dots.
  EXPECT_TRUE(scope_allows_path(fs_scope(), "/home/u/proj/.corvane/x.json"));
  EXPECT_TRUE(scope_allows_path(write_scope(), "/tmp/out.txt"));
  // Both lists match this path, and the second, which denies, wins over the first.
  EXPECT_FALSE(scope_allows_path(Scope{{"**"}, {"**/.ssh/**"}}, "/home/u/.ssh/id"));

  for (const char* url : {"https://a.b", "http://a.b/c?d", "mailto:x@y", "tel:+123"}) {
    EXPECT_TRUE(scope_allows_url(url_scope(), url)) << url;
  }
  // The scheme alone is not enough: "https:/a" lacks the second slash and is refused.
  for (const char* url : {"file:///etc/passwd", "javascript:x", "https:/a", ""}) {
    EXPECT_FALSE(scope_allows_url(url_scope(), url)) << url;
  }
}

}  // namespace
