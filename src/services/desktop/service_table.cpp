// The table of the shell's services for the pages.
#include "services/desktop/service_table.hpp"

#include <algorithm>
#include <iterator>

namespace corvane::desktop {
namespace {

// A plain array: the key lists live as long as the table.
const ServiceOperation kOperations[] = {
    {"opener", "open_url", {"url"}},
    {"dialog", "open", {"directory", "multiple", "title", "defaultPath", "filters"}},
    {"dialog", "message", {"message", "title", "kind", "okLabel"}},
    {"dialog", "ask", {"message", "title", "kind", "okLabel", "cancelLabel", "defaultButton"}},
    {"dialog", "confirm", {"message", "title", "kind", "okLabel", "cancelLabel", "defaultButton"}},
    {"fs", "read_text_file", {"path"}},
    {"fs", "read_file", {"path"}},
    {"fs", "write_text_file", {"path", "contents", "project", "identity", "leaveProject"}},
    {"fs", "rename", {"oldPath", "newPath", "project", "leaveProject"}},
    {"fs", "exists", {"path"}},
    {"fs", "stat", {"path"}},
    {"fs", "lstat", {"path"}},
    {"fs", "watch", {"paths", "path", "delayMs"}},
    {"resources", "close", {"rid"}},
    {"webview", "set_webview_zoom", {"value"}},
    {"window", "start_dragging", {}},
    {"window", "is_maximized", {}},
    {"window_state", "filename", {}},
    {"window_state", "save_window_state", {"flags"}},
    {"updater", "check", {"probe", "timeout", "headers"}},
    {"updater", "download", {"rid", "channel"}},
    {"updater", "install", {"rid"}},
    {"updater", "download_and_install", {"rid", "channel"}},
    {"process", "exit", {"code"}},
    {"process", "restart", {}},
    {"app", "name", {}},
    {"app", "version", {}},
    {"app", "identifier", {}},
};

}  // namespace

// The span views an array of static storage, so it stays valid while the program runs.
std::span<const ServiceOperation> service_table() {
  return kOperations;
}

// Searches the table from the start and compares both names exactly, case included. The pointer
// leads into the static table, so the caller must not free it and may keep it.
const ServiceOperation* find_service_operation(std::string_view service,
                                               std::string_view operation) {
  auto it = std::ranges::find_if(kOperations, [&](const ServiceOperation& op) {
    return op.service == service && op.operation == operation;
  });
  // The end iterator points past the last entry and must not be dereferenced, so it is turned into
  // null first.
  return it == std::end(kOperations) ? nullptr : &*it;
}

// An unlisted operation reads no key, so the answer is false rather than an error. For example,
// "identity" is true for fs.write_text_file but false for fs.rename, whose keys do not include it.
bool reads_key(std::string_view service, std::string_view operation, std::string_view key) {
  const auto* op = find_service_operation(service, operation);
  // The null test has to come first, as `op->keys` is read after it. An operation with an empty
  // key list, such as window.start_dragging, gives false for any key.
  return op != nullptr && std::ranges::find(op->keys, key) != op->keys.end();
}

}  // namespace corvane::desktop
