// The interface files compiled into the program.
#pragma once

#include <span>

#include "services/desktop/assets.hpp"

namespace corvane::desktop {

// The interface files compiled into the program. Defined by the source the
// asset embedding tool generates at build time (see cmake/EmbedAssets.cmake).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace corvane::desktop
