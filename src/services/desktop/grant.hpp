// What the pages may ask of the shell's own services.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// What the pages may ask of the shell's own services (the core's commands are
// not covered: every window may call every command). Fixed at build time.

// Places an operation may reach: a path or URL passes when it matches an
// allowed pattern and no denied one.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct GrantEntry {
  std::string_view service;    // "fs", "window", "webview", "dialog", ...
  std::string_view operation;  // "read_text_file", "start_dragging", ...
  std::string_view window;     // window-label pattern; "*" for every window
  bool local_only = true;      // only the application's own pages
};

// Every granted operation.
std::span<const GrantEntry> grant_table();

// The file-system scope ("**", nothing denied), the write scope and the URL
// scope ("mailto:*", "tel:*", "http://*", "https://*").
const Scope& fs_scope();
const Scope& write_scope();
const Scope& url_scope();

// Checks a page's call of `service`.`operation` from the window `label`;
// `local_page` tells whether the calling page is the application's own. The
// error names the operation.
std::expected<void, std::string> check_call(std::string_view service, std::string_view operation,
                                            std::string_view label, bool local_page);

// Wildcard match: "*" matches any run of characters except "/", "**" any run
// including "/", "?" one character. With `literal_leading_dot` false (the
// setting this program uses) wildcards also match names beginning with ".".
bool glob_match(std::string_view pattern, std::string_view text, bool literal_leading_dot = false);

// A path is allowed by `scope` (patterns matched with glob_match).
bool scope_allows_path(const Scope& scope, std::string_view path);
// A URL is allowed by `scope`: a pattern's "*" matches any rest of the address.
bool scope_allows_url(const Scope& scope, std::string_view url);

}  // namespace corvane::desktop
