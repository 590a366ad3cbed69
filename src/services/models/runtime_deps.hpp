// Runtime dependencies installed for the program's own use.
#pragma once

#include "common/app_handle.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace corvane::models {

// Runtime dependencies: Python packages from the catalog that the application
// installs for its own use when a tool run reports one missing. Each goes into
// a virtual environment under the pip bin root named after the executor's
// `envName` (else the id, unchanged), and gets a snake_case record of its own.

inline constexpr std::string_view kRuntimeDepProgressEvent = "runtime-dep:install-progress";

// The catalog id a dependency id stands for: "tts" is "kokoro-82m", every
// other id is itself.
std::string map_runtime_dep_id(std::string_view dep_id);

// Installs the first pip variant of the catalog entry `id` (already mapped),
// sending "runtime-dep:install-progress" events to every window.
std::expected<void, std::string> install_dep_in_app(AppHandle& app, std::string_view id);

// True when the entry's script is in the pip bin root or its environment, or
// its `validateImport` module imports in the environment or the login shell's
// Python.
bool is_dep_available(std::string_view id);

}  // namespace corvane::models
