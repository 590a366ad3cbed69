// Starting the desktop's opener on files, folders and addresses.
#include "services/desktop/opener.hpp"

#include "common/env.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace corvane::desktop {

namespace {

std::string opener_program() {
  if (auto custom = env::get("CORVANE_OPENER"); custom && !custom->empty()) return *custom;
  return std::string(kOpenerProgram);
}

// Starts the opener on `target` and leaves it running; a thread reaps it.
std::expected<void, std::string> start_opener(std::string target) {
  // An argument that begins with "-" would be read as an option.
  if (target.starts_with("-")) target = "./" + target;
  process::Options options;
  options.program = opener_program();
  options.args = {std::move(target)};
  options.collect = false;
  auto child = process::spawn(options);
  if (!child && process::is_not_found(child.error())) {
    if (options.program == kOpenerProgram) {
      return std::unexpected(std::string(
          "the opener program xdg-open is not installed (it comes with the xdg-utils package)"));
    }
    return std::unexpected(
        fmt::format("the opener program {} (CORVANE_OPENER) was not found", options.program));
  }
  if (!child) return std::unexpected(child.error());
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

bool has_allowed_scheme(std::string_view url) {
  const std::string lower = text::ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:") || lower.starts_with("tel:");
}

// A NUL would cut the text short where the system reads it, so that a
// different item would be opened or trashed.
std::expected<void, std::string> refuse_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the path contains a NUL character"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> open_external_url(std::string_view url) {
  if (!has_allowed_scheme(url)) {
    return std::unexpected(fmt::format(
        "Refusing to open `{}`: only http, https, mailto and tel addresses are opened", url));
  }
  if (auto ok = refuse_nul(url); !ok) return ok;
  return start_opener(std::string(url));
}

std::expected<void, std::string> open_file_with_default_app(std::string_view path) {
  if (auto ok = refuse_nul(path); !ok) return ok;
  return start_opener(std::string(path));
}

std::string reveal_target(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::string(path);
  auto folder = text::lossy_utf8(p.parent_path().string());
  // A bare file name lies in the working folder.
  return folder.empty() ? "." : folder;
}

std::expected<void, std::string> reveal_in_file_manager(std::string_view path) {
  if (auto ok = refuse_nul(path); !ok) return ok;
  return start_opener(reveal_target(path));
}

std::expected<void, std::string> move_to_trash(std::string_view path) {
  if (auto ok = refuse_nul(path); !ok) return ok;
  GFile* file = g_file_new_for_path(std::string(path).c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "could not move the item to the trash";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace corvane::desktop
