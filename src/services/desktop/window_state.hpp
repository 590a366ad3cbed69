// Saved geometry of the windows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

// Saved geometry of the windows, by label, in "window-state.json" of the
// configuration folder.

inline constexpr std::string_view kWindowStateFile = "window-state.json";

// Which parts of the state a save or restore covers (the page passes 63).
enum StateFlags : uint32_t {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};

struct WindowState {
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int x = 0;  // outer position
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Every saved window. A missing or malformed file reads as empty; an entry
// that is not a well-formed record is skipped.
WindowStates load_window_states(const std::filesystem::path& config_dir);

// Writes all states (pretty-printed, labels in ascending order), creating the
// folder. Errors are the system's text.
std::expected<void, std::string> save_window_states(const std::filesystem::path& config_dir,
                                                    const WindowStates& states);

// `saved` with the parts named by `flags` taken from `current`; a label not
// saved yet starts from `current`.
WindowState merge_window_state(const std::optional<WindowState>& saved, const WindowState& current,
                               uint32_t flags);

// Updates the file with the states of `current` (under `flags`), keeping the
// other labels' saved states. Serialised within the process.
std::expected<void, std::string> record_window_states(const std::filesystem::path& config_dir,
                                                      const WindowStates& current, uint32_t flags);

}  // namespace corvane::desktop
