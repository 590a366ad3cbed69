#pragma once

// Runs a test in each sandbox this machine can give: the namespace sandbox,
// and Landlock alone as where the namespace cannot be made.

#include "common/sandbox.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::test {

inline auto sandbox_modes() {
  return ::testing::Values(sandbox::Mode::kNamespace, sandbox::Mode::kLandlock);
}

inline std::string sandbox_mode_name(const ::testing::TestParamInfo<sandbox::Mode>& info) {
  return info.param == sandbox::Mode::kNamespace ? "Namespace" : "Landlock";
}

// Makes runs get `mode` until `sandbox::testing::force_mode(std::nullopt)`;
// when this machine cannot give it, answers why and changes nothing.
inline std::optional<std::string> enter_sandbox_mode(sandbox::Mode mode) {
  if (sandbox::landlock_abi() == 0) return "the kernel offers no Landlock";
  if (mode == sandbox::Mode::kNamespace && sandbox::mode() != sandbox::Mode::kNamespace)
    return "bubblewrap cannot make a sandbox here";
  sandbox::testing::force_mode(mode);
  return std::nullopt;
}

}  // namespace corvane::test
