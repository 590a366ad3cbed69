#pragma once
// What the program is: its name, version, icon and window configurations.

#include "services/desktop/assets.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::shell {

// How a window looks. Extra windows copy the first configuration with only
// the label changed.
struct WindowConfig {
  std::string label;
  std::string page;  // an asset of the interface, e.g. "index.html"
  std::string title;
  int width = 0;  // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool create_at_start = true;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const uint8_t> rgba;
};

// The fixed description of the application the shell is built from.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  Icon icon;
  std::span<const desktop::EmbeddedAsset> assets;
};

// Builds the context from compiled-in values.
AppContext build_context();

}  // namespace corvane::shell
