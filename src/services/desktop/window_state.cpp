// Reading and writing the saved window geometry.
#include "services/desktop/window_state.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

#include <limits>
#include <mutex>

namespace corvane::desktop {
namespace {

// Serialises the read-modify-write changes of the file within the process.
std::mutex g_window_state_mutex;

// The number as an int, or nothing when it is no integer or does not fit. 3000000000 is above
// 2147483647 and gives nothing rather than a wrapped value.
std::optional<int> int_field(const json::Ordered& v) {
  if (!v.is_number_integer()) return std::nullopt;
  // Unsigned values are compared in their own type, because a very large one read as int64_t could
  // turn negative.
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(n);
  }
  const auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(n);
}

// A record with every field present once and of its type; nothing otherwise.
std::optional<WindowState> read_record(const json::Ordered& record) {
  if (!record.is_object()) return std::nullopt;
  WindowState state;
  // One bit for each field already read; it catches both repeated and missing fields.
  uint32_t seen = 0;
  for (const auto& [key, value] : record.items()) {
    int* number = nullptr;
    bool* flag = nullptr;
    uint32_t bit = 0;
    if (key == "width") {
      number = &state.width, bit = 1 << 0;
    } else if (key == "height") {
      number = &state.height, bit = 1 << 1;
    } else if (key == "x") {
      number = &state.x, bit = 1 << 2;
    } else if (key == "y") {
      number = &state.y, bit = 1 << 3;
    } else if (key == "maximized") {
      flag = &state.maximized, bit = 1 << 4;
    } else if (key == "visible") {
      flag = &state.visible, bit = 1 << 5;
    } else if (key == "decorated") {
      flag = &state.decorated, bit = 1 << 6;
    } else if (key == "fullscreen") {
      flag = &state.fullscreen, bit = 1 << 7;
    } else {
      // Unknown keys are passed over, so extra fields do not spoil a record.
      continue;
    }
    // A field met twice rejects the record, even when both values agree.
    if ((seen & bit) != 0) return std::nullopt;
    seen |= bit;
    if (number != nullptr) {
      const auto n = int_field(value);
      if (!n) return std::nullopt;
      *number = *n;
    } else {
      if (!value.is_boolean()) return std::nullopt;
      *flag = value.get<bool>();
    }
  }
  // All eight bits must be set: a record without "x" ends at 0xFB and is dropped. Width and height
  // must be positive, while x and y may be zero or negative.
  if (seen != 0xFF || state.width <= 0 || state.height <= 0) return std::nullopt;
  return state;
}

// Must write each field that `read_record` requires, under the same key, or the next load drops
// the record.
json::Ordered write_record(const WindowState& s) {
  json::Ordered record = json::Ordered::object();
  record["width"] = s.width;
  record["height"] = s.height;
  record["x"] = s.x;
  record["y"] = s.y;
  record["maximized"] = s.maximized;
  record["visible"] = s.visible;
  record["decorated"] = s.decorated;
  record["fullscreen"] = s.fullscreen;
  return record;
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& config_dir) {
  const auto text = files::read(config_dir / kWindowStateFile);
  if (!text) return {};
  const auto doc = json::parse_document(*text);
  if (!doc || !doc->is_object()) return {};
  WindowStates states;
  for (const auto& [label, record] : doc->items()) {
    // One bad record costs its own label and leaves the others. If a label comes twice, the later
    // well-formed record wins.
    if (auto state = read_record(record)) states.insert_or_assign(label, *state);
  }
  return states;
}

std::expected<void, std::string> save_window_states(const std::filesystem::path& config_dir,
                                                    const WindowStates& states) {
  // The folder has to exist before the file can be written in it.
  if (auto made = files::create_dirs(config_dir); !made) return made;
  json::Ordered doc = json::Ordered::object();
  for (const auto& [label, state] : states) doc[label] = write_record(state);
  return files::write_atomic(config_dir / kWindowStateFile, json::dump_pretty(doc));
}

WindowState merge_window_state(const std::optional<WindowState>& saved, const WindowState& current,
                               uint32_t flags) {
  // With nothing saved, the flags do not matter: the whole current state is taken, even when
  // `flags` is 0.
  if (!saved) return current;
  // Starts from the saved state and overwrites the parts asked for. With flags 3 (size and
  // position), a saved 800x600 maximized window and a current 1024x768 one at 10,20 that is not
  // maximized give 1024x768 at 10,20, still maximized.
  WindowState out = *saved;
  if (flags & kStateSize) {
    out.width = current.width;
    out.height = current.height;
  }
  if (flags & kStatePosition) {
    out.x = current.x;
    out.y = current.y;
  }
  if (flags & kStateMaximized) out.maximized = current.maximized;
  if (flags & kStateVisible) out.visible = current.visible;
  if (flags & kStateDecorations) out.decorated = current.decorated;
  if (flags & kStateFullscreen) out.fullscreen = current.fullscreen;
  return out;
}

std::expected<void, std::string> record_window_states(const std::filesystem::path& config_dir,
                                                      const WindowStates& current, uint32_t flags) {
  // Held over load, merge and save, so that a second caller starts from this one's result. The
  // load and save functions do not lock by themselves.
  std::lock_guard lock(g_window_state_mutex);
  auto states = load_window_states(config_dir);
  // Labels in the file but not in `current` are not visited and so are written back unchanged.
  for (const auto& [label, state] : current) {
    std::optional<WindowState> saved;
    if (const auto it = states.find(label); it != states.end()) saved = it->second;
    states.insert_or_assign(label, merge_window_state(saved, state, flags));
  }
  return save_window_states(config_dir, states);
}

}  // namespace corvane::desktop
