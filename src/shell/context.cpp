// The program's name, version, icon and windows as this build makes them.
#include "shell/context.hpp"

#include "services/desktop/config_dir.hpp"
#include "services/desktop/embedded.hpp"

extern "C" {
extern const uint8_t corvane_icon_rgba_start[];
extern const uint8_t corvane_icon_rgba_end[];
}

namespace corvane::shell {

AppContext build_context() {
  AppContext ctx;
  ctx.product_name = "Corvane";
  ctx.version = "0.1.1";
  ctx.identifier = std::string(desktop::kAppIdentifier);
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Corvane";
  main.width = 800;
  main.height = 600;
  // Larger than the initial size on purpose: a window opens at 1200 x 800 and
  // can never be made smaller.
  main.min_width = 1200;
  main.min_height = 800;
  ctx.windows.push_back(main);
  ctx.icon = Icon{32, 32,
                  std::span<const uint8_t>(
                      corvane_icon_rgba_start,
                      static_cast<size_t>(corvane_icon_rgba_end - corvane_icon_rgba_start))};
  ctx.assets = desktop::embedded_assets();
  return ctx;
}

}  // namespace corvane::shell
