// The table of what each window may ask of the shell's services.
#include "services/desktop/grant.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvane::desktop {
namespace {

// Decides which shell operations a page may call and which paths and URLs a scope lets through.
// `check_call` looks for a row with the service and operation, then tests the window label and
// whether the page is local; it does not consult the scopes, which callers test separately with
// `scope_allows_path` and `scope_allows_url`. Paths go through `GlobMatcher`, where a single star
// stops at "/", and URLs through `url_match`, where it does not. The rows are built here with the
// window pattern "*" and for local pages only.
constexpr GrantEntry any_window(std::string_view service, std::string_view operation) {
  return GrantEntry{service, operation, "*", true};
}

// An operation without a row is refused, so a new shell operation needs one here. The array takes
// its size from the list.
constexpr auto kGrants = std::to_array<GrantEntry>({
    // app
    any_window("app", "name"),
    any_window("app", "version"),
    any_window("app", "identifier"),
    any_window("app", "bundle_type"),
    any_window("app", "shell_version"),
    any_window("app", "register_listener"),
    any_window("app", "remove_listener"),
    // event
    any_window("event", "listen"),
    any_window("event", "unlisten"),
    any_window("event", "emit"),
    any_window("event", "emit_to"),
    // image
    any_window("image", "from_rgba"),
    any_window("image", "from_bytes"),
    any_window("image", "from_path"),
    any_window("image", "rgba"),
    any_window("image", "size"),
    // menu
    any_window("menu", "new"),
    any_window("menu", "append"),
    any_window("menu", "prepend"),
    any_window("menu", "insert"),
    any_window("menu", "remove"),
    any_window("menu", "remove_at"),
    any_window("menu", "items"),
    any_window("menu", "get"),
    any_window("menu", "popup"),
    any_window("menu", "create_default"),
    any_window("menu", "set_as_app_menu"),
    any_window("menu", "set_as_window_menu"),
    any_window("menu", "set_as_windows_menu_for_nsapp"),
    any_window("menu", "set_as_help_menu_for_nsapp"),
    any_window("menu", "text"),
    any_window("menu", "set_text"),
    any_window("menu", "is_enabled"),
    any_window("menu", "set_enabled"),
    any_window("menu", "set_accelerator"),
    any_window("menu", "is_checked"),
    any_window("menu", "set_checked"),
    any_window("menu", "set_icon"),
    // path
    any_window("path", "resolve_directory"),
    any_window("path", "resolve"),
    any_window("path", "normalize"),
    any_window("path", "join"),
    any_window("path", "dirname"),
    any_window("path", "extname"),
    any_window("path", "basename"),
    any_window("path", "is_absolute"),
    // resources
    any_window("resources", "close"),
    // tray
    any_window("tray", "get_by_id"),
    any_window("tray", "new"),
    any_window("tray", "remove_by_id"),
    any_window("tray", "set_icon"),
    any_window("tray", "set_icon_as_template"),
    any_window("tray", "set_menu"),
    any_window("tray", "set_show_menu_on_left_click"),
    any_window("tray", "set_temp_dir_path"),
    any_window("tray", "set_title"),
    any_window("tray", "set_tooltip"),
    any_window("tray", "set_visible"),
    // webview
    any_window("webview", "get_all_webviews"),
    any_window("webview", "webview_position"),
    any_window("webview", "webview_size"),
    any_window("webview", "internal_toggle_devtools"),
    any_window("webview", "set_webview_zoom"),
    // window
    any_window("window", "get_all_windows"),
    any_window("window", "available_monitors"),
    any_window("window", "current_monitor"),
    any_window("window", "primary_monitor"),
    any_window("window", "monitor_from_point"),
    any_window("window", "cursor_position"),
    any_window("window", "inner_position"),
    any_window("window", "outer_position"),
    any_window("window", "inner_size"),
    any_window("window", "outer_size"),
    any_window("window", "scale_factor"),
    any_window("window", "theme"),
    any_window("window", "title"),
    any_window("window", "is_always_on_top"),
    any_window("window", "is_closable"),
    any_window("window", "is_decorated"),
    any_window("window", "is_enabled"),
    any_window("window", "is_focused"),
    any_window("window", "is_fullscreen"),
    any_window("window", "is_maximizable"),
    any_window("window", "is_maximized"),
    any_window("window", "is_minimizable"),
    any_window("window", "is_minimized"),
    any_window("window", "is_resizable"),
    any_window("window", "is_visible"),
    any_window("window", "internal_toggle_maximize"),
    any_window("window", "start_dragging"),
    // dialog
    any_window("dialog", "message"),
    any_window("dialog", "ask"),
    any_window("dialog", "confirm"),
    any_window("dialog", "open"),
    any_window("dialog", "save"),
    // fs
    any_window("fs", "mkdir"),
    any_window("fs", "read_dir"),
    any_window("fs", "read_file"),
    any_window("fs", "read_text_file"),
    any_window("fs", "read_text_file_lines"),
    any_window("fs", "read_text_file_lines_next"),
    any_window("fs", "exists"),
    any_window("fs", "stat"),
    any_window("fs", "lstat"),
    any_window("fs", "watch"),
    any_window("fs", "unwatch"),
    any_window("fs", "write_text_file"),
    any_window("fs", "rename"),
    // opener
    any_window("opener", "open_url"),
    any_window("opener", "reveal_item_in_dir"),
    // process
    any_window("process", "exit"),
    any_window("process", "restart"),
    // updater
    any_window("updater", "check"),
    any_window("updater", "download"),
    any_window("updater", "install"),
    any_window("updater", "download_and_install"),
    // window_state
    any_window("window_state", "filename"),
    any_window("window_state", "restore_state"),
    any_window("window_state", "save_window_state"),
});

// Length of the UTF-8 character whose first byte is `c` (1 for stray bytes).
size_t char_length(char c) {
  // `char` may be signed, in which case bytes from 0x80 up would be negative and fail the range
  // tests below.
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xC0 && b <= 0xDF) return 2;
  return 1;
}

// Matches by backtracking: each step asks whether the pattern from `pi` on matches the text from
// `ti` on. The answers are remembered for each pair of positions, so patterns with several stars
// do not work out the same tail again. The pattern and text are only viewed and must outlive the
// matcher.
class GlobMatcher {
 public:
  // Both sizes get one more for the position past the end: "a*b" against "axb" needs 4 * 4 = 16
  // cells.
  GlobMatcher(std::string_view pattern, std::string_view text, bool literal_leading_dot)
      : p_(pattern),
        t_(text),
        literal_leading_dot_(literal_leading_dot),
        memo_((pattern.size() + 1) * (text.size() + 1), kUnknown) {}

  bool run() { return match(0, 0); }

 private:
  // Differs from the stored answers, 0 for no match and 1 for a match.
  static constexpr char kUnknown = 2;

  // Whether a wildcard may consume the text byte at `i`.
  bool wildcard_may_take(size_t i) const {
    // With the flag set, a dot that begins the text or follows "/" must be written out in the
    // pattern: "*" then fails on ".git", while ".g*" matches it.
    return !(literal_leading_dot_ && t_[i] == '.' && (i == 0 || t_[i - 1] == '/'));
  }

  bool match(size_t pi, size_t ti) {
    // The reference stays valid through the recursion because `memo_` is never resized. With a
    // three-byte text, positions (1, 2) use cell 1 * 4 + 2 = 6.
    char& known = memo_[pi * (t_.size() + 1) + ti];
    if (known == kUnknown) known = compute(pi, ti) ? 1 : 0;
    return known == 1;
  }

  bool compute(size_t pi, size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    const char pc = p_[pi];
    // Must come before the single-star case, which would otherwise take the first of the two stars
    // and stop at "/".
    if (pc == '*' && pi + 1 < p_.size() && p_[pi + 1] == '*') {
      const size_t after = pi + 2;
      if (after < p_.size() && p_[after] == '/') {
        // "**/" stands for zero or more whole folders.
        if (match(after + 1, ti)) return true;
        for (size_t k = ti; k < t_.size() && wildcard_may_take(k); ++k) {
          if (t_[k] == '/' && match(after + 1, k + 1)) return true;
        }
        return false;
      }
      // Tries the rest before taking another byte, so the run may be empty and may also reach the
      // end of the text.
      for (size_t k = ti;; ++k) {
        if (match(after, k)) return true;
        if (k == t_.size() || !wildcard_may_take(k)) return false;
      }
    }
    if (pc == '*') {
      for (size_t k = ti;; ++k) {
        if (match(pi + 1, k)) return true;
        if (k == t_.size() || t_[k] == '/' || !wildcard_may_take(k)) return false;
      }
    }
    // From here on the pattern needs a byte of text. The star cases come first because they can
    // match nothing at the end.
    if (ti == t_.size()) return false;
    if (pc == '?') {
      if (t_[ti] == '/' || !wildcard_may_take(ti)) return false;
      // Takes a whole UTF-8 character, so "?" matches "é", which is two bytes. The limit keeps
      // `ti` within the text, and so within the memo table, when the last character is cut short.
      const size_t len = std::min(char_length(t_[ti]), t_.size() - ti);
      return match(pi + 1, ti + len);
    }
    return pc == t_[ti] && match(pi + 1, ti + 1);
  }

  std::string_view p_;
  std::string_view t_;
  bool literal_leading_dot_;
  std::vector<char> memo_;
};

// "*" matches any run of bytes; everything else is literal.
bool url_match(std::string_view pattern, std::string_view url) {
  // The part before the first star must begin the address; the rest of the pattern is then tried
  // at each later position by recursion.
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == url;
  if (!url.starts_with(pattern.substr(0, star))) return false;
  const auto rest_pattern = pattern.substr(star + 1);
  // The end position is included because an empty rest matches only an empty remainder: "tel:*" on
  // "tel:5" fails at 4 and succeeds at 5.
  for (size_t k = star; k <= url.size(); ++k) {
    if (url_match(rest_pattern, url.substr(k))) return true;
  }
  return false;
}

}  // namespace

std::span<const GrantEntry> grant_table() {
  return kGrants;
}

const Scope& fs_scope() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const Scope scope{{"**"}, {}};
  return scope;
}

const Scope& write_scope() {
  static const Scope scope{{"**"}, {}};
  return scope;
}

const Scope& url_scope() {
  static const Scope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return scope;
}

std::expected<void, std::string> check_call(std::string_view service, std::string_view operation,
                                            std::string_view label, bool local_page) {
  // Tells the two refusals apart: no row for the operation at all, or rows that do not fit this
  // window or page.
  bool granted = false;
  for (const auto& entry : kGrants) {
    if (entry.service != service || entry.operation != operation) continue;
    granted = true;
    // A row that does not fit does not end the search; several rows for one operation act as
    // alternatives.
    if (glob_match(entry.window, label) && (local_page || !entry.local_only)) return {};
  }
  return std::unexpected(fmt::format("{}.{} not allowed ({})", service, operation,
                                     granted ? "not granted to this page" : "not granted"));
}

bool glob_match(std::string_view pattern, std::string_view text, bool literal_leading_dot) {
  return GlobMatcher(pattern, text, literal_leading_dot).run();
}

bool scope_allows_path(const Scope& scope, std::string_view path) {
  const auto matches = [&](const std::string& pattern) { return glob_match(pattern, path); };
  // A denied pattern wins over an allowed one, and an empty allow list lets nothing through.
  return std::ranges::any_of(scope.allow, matches) && !std::ranges::any_of(scope.deny, matches);
}

bool scope_allows_url(const Scope& scope, std::string_view url) {
  const auto matches = [&](const std::string& pattern) { return url_match(pattern, url); };
  return std::ranges::any_of(scope.allow, matches) && !std::ranges::any_of(scope.deny, matches);
}

}  // namespace corvane::desktop
