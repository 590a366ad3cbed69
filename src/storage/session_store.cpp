// Listing, creating, changing and deleting session files, one change at a time.
#include "storage/session_store.hpp"

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace corvane::storage {
namespace {

// Holds the lock of one session file for its lifetime. Files are told apart by
// their canonical path, so two spellings of one path (or a link and its
// target) share one lock. A lock entry lives while someone holds or waits for
// it.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& canonical) : key_(canonical.native()) {
    {
      // The registry mutex covers only the lookup and the count. It is released before the wait
      // below, or waiting for one busy file would hold up the locks of all the others.
      std::lock_guard guard(registry_mutex());
      auto& slot = registry()[key_];
      if (!slot) slot = std::make_shared<Entry>();
      // Counted before waiting, so an entry with a waiter is never erased. If A holds and B waits,
      // users is 2; A leaving makes it 1 and the entry stays, and B leaving makes it 0 and erases
      // it. Otherwise a third thread could create a second mutex for the same file and run beside
      // B.
      ++slot->users;
      entry_ = slot;
    }
    entry_->mutex.lock();
  }
  ~FileLock() {
    entry_->mutex.unlock();
    std::lock_guard guard(registry_mutex());
    // entry_ still owns the entry here, so erasing it from the map doesn't destroy it under this
    // object.
    if (--entry_->users == 0) registry().erase(key_);
  }
  // A copy would unlock the mutex a second time and count one user down too many.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Entry {
    std::mutex mutex;
    size_t users = 0;  // guarded by registry_mutex()
  };
  static std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
  }
  // One map for the whole process, so the locks order threads but not separate processes.
  static std::unordered_map<std::string, std::shared_ptr<Entry>>& registry() {
    static std::unordered_map<std::string, std::shared_ptr<Entry>> map;
    return map;
  }

  std::string key_;
  std::shared_ptr<Entry> entry_;
};

// The file a session path stands for: links resolved, so a write through a
// link replaces the target's content and keeps the link.
std::filesystem::path canonical_target(const std::filesystem::path& path) {
  std::error_code ec;
  // The file itself need not exist yet: the existing part of the path is resolved and the rest
  // appended. On an error the path is only tidied as text, with links left unresolved.
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : p;
}

std::expected<void, std::string> write_session(const std::filesystem::path& target,
                                               const ChatSession& session) {
  // Expects a path from canonical_target whose FileLock the caller holds.
  return files::write_atomic(target, to_pretty(session));
}

// "a.json.json" names the session "a".
std::string_view strip_json_endings(std::string_view name) {
  while (name.ends_with(".json")) name.remove_suffix(5);
  return name;
}

}  // namespace

json::Ordered to_json(const SessionSummary& summary) {
  json::Ordered o = json::Ordered::object();
  o["id"] = summary.id;
  o["updatedAt"] = summary.updated_at;
  o["title"] = summary.title ? json::Ordered(*summary.title) : json::Ordered(nullptr);
  return o;
}

std::expected<std::vector<SessionSummary>, std::string> list_sessions(
    const std::filesystem::path& root) {
  const auto dir = sessions_dir(root);
  if (auto made = files::create_dirs(dir); !made) return std::unexpected(made.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::vector<SessionSummary> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error_text(ec.value()));
    std::error_code type_ec;
    // Follows links, so a link to a regular file is listed too. The separate error code means an
    // entry that can't be examined is skipped without ending the listing.
    if (!std::filesystem::is_regular_file(it->path(), type_ec)) continue;
    const std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name) || !name.ends_with(".json") ||
        name.find("-pending") != std::string::npos) {
      continue;
    }
    auto session = session_store_get_inner(root, strip_json_endings(name));
    if (!session) continue;
    out.push_back(SessionSummary{session->id, session->updated_at, session_title(*session)});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is picked up here.
  if (ec) return std::unexpected(os_error_text(ec.value()));
  // Compares the time stamps as text; sessions with equal stamps keep the order in which the
  // folder gave them.
  std::stable_sort(out.begin(), out.end(), [](const SessionSummary& a, const SessionSummary& b) {
    return a.updated_at > b.updated_at;
  });
  return out;
}

std::expected<ChatSession, std::string> create_session(const std::filesystem::path& root,
                                                       std::optional<std::string> model) {
  if (auto made = files::create_dirs(sessions_dir(root)); !made)
    return std::unexpected(made.error());
  // Read once, so the id and both time stamps describe the same moment.
  const auto now = time::Clock::now();
  ChatSession s;
  // Gives ids such as "2024-05-01T09-30-00_1a2b3c4d". The random part tells apart sessions created
  // within the same second.
  s.id = time::format_utc(now, "%Y-%m-%dT%H-%M-%S") + "_" + uuid_v4().substr(0, 8);
  s.model = std::move(model);
  s.created_at = time::rfc3339(now);
  s.updated_at = s.created_at;
  auto path = session_file(root, s.id);
  if (!path) return std::unexpected(path.error());
  const auto target = canonical_target(*path);
  FileLock lock(target);
  if (auto w = write_session(target, s); !w) return std::unexpected(w.error());
  return s;
}

std::expected<std::optional<ChatSession>, std::string> modify_session(
    const std::filesystem::path& root, std::string_view id,
    const std::function<void(ChatSession&, const std::string&)>& change) {
  auto path = session_file(root, id);
  if (!path) return std::unexpected(path.error());
  const auto target = canonical_target(*path);
  FileLock lock(target);
  // Read only once the lock is held; a copy read earlier could miss another thread's change and
  // then overwrite it.
  auto session = session_store_get_inner(root, id);
  if (!session) return std::optional<ChatSession>();
  const std::string now = time::now_rfc3339();
  // Runs with the file's lock held, and the mutex isn't recursive, so the callback must not call
  // modify_session or delete_session for the same session.
  change(*session, now);
  // Set after the callback, so a value it put in updated_at is replaced.
  session->updated_at = now;
  if (auto w = write_session(target, *session); !w) return std::unexpected(w.error());
  return std::optional<ChatSession>(std::move(*session));
}

void delete_session(const std::filesystem::path& root, std::string_view id) {
  auto path = session_file(root, id);
  if (!path) return;
  const auto target = canonical_target(*path);
  // Waits for a running modify_session, whose write could otherwise bring the file back after the
  // removal.
  FileLock lock(target);
  ::unlink(path->c_str());
}

}  // namespace corvane::storage
