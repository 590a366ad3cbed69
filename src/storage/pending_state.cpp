// Reading and writing the pending chat state files.
#include "storage/pending_state.hpp"

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "storage/chat_session.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::storage {
namespace {

// Cuts surrounding whitespace and does no more, so " /data " becomes "/data". A relative path
// stays relative to the working directory, and blank text gives an empty path instead of the
// default root.
std::filesystem::path folder_of(std::string_view storage_path) {
  return std::filesystem::path(std::string(text::trim(storage_path)));
}

}  // namespace

std::expected<std::filesystem::path, std::string> pending_path(const std::filesystem::path& folder,
                                                               std::string_view session_id) {
  if (auto ok = validate_session_id(session_id); !ok) return std::unexpected(ok.error());
  // Id "abc" gives "abc-pending.json". list_sessions leaves out names containing "-pending", so
  // this suffix keeps the state out of the session list.
  return sessions_dir(folder) / fmt::format("{}-pending.json", session_id);
}

std::expected<void, std::string> save_pending(std::string_view storage_path,
                                              std::string_view session_id,
                                              const json::Value& state) {
  // Checked before anything touches the disk, so a refused id doesn't leave a newly made folder
  // behind. pending_path repeats the check for callers that start there.
  if (auto ok = validate_session_id(session_id); !ok) return std::unexpected(ok.error());
  const auto folder = folder_of(storage_path);
  if (auto made = files::create_dirs(sessions_dir(folder)); !made)
    return std::unexpected("create chat-sessions: " + made.error());
  auto path = pending_path(folder, session_id);
  if (!path) return std::unexpected(path.error());
  // Through a temporary file, so a load never meets a half-written state.
  if (auto w = files::write_atomic(*path, json::dump_pretty(state)); !w)
    return std::unexpected("write pending: " + w.error());
  return {};
}

std::expected<json::Value, std::string> load_pending(std::string_view storage_path,
                                                     std::string_view session_id) {
  auto path = pending_path(folder_of(storage_path), session_id);
  if (!path) return std::unexpected(path.error());
  auto text = files::read(*path);
  if (!text) {
    // The read error arrives as text, so a missing file is recognised by comparing with the
    // system's text for ENOENT. It answers null, which a caller can't tell from a stored null.
    if (text.error() == os_error_text(ENOENT)) return json::Value(nullptr);
    return std::unexpected("read pending: " + text.error());
  }
  // Bytes that aren't UTF-8 are reported as a read failure and never reach the JSON parser.
  if (!text::is_valid_utf8(*text))
    return std::unexpected(std::string("read pending: stream did not contain valid UTF-8"));
  return json::parse_value(*text);
}

std::expected<void, std::string> delete_pending(std::string_view storage_path,
                                                std::string_view session_id) {
  auto path = pending_path(folder_of(storage_path), session_id);
  if (!path) return std::unexpected(path.error());
  // errno is looked at only after unlink has failed. Since ENOENT counts as success, deleting
  // twice is harmless.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return std::unexpected("remove pending: " + os_error_text(errno));
  return {};
}

}  // namespace corvane::storage
