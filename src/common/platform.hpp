// The platform identifier of this build.
#pragma once

#include <string_view>

namespace corvane {

// The platform identifier of this build: operating system and processor.
#if defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view kBuildPlatform = "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view kBuildPlatform = "linux-aarch64";
#else
#error "No platform identifier for this operating system and processor"
#endif

}  // namespace corvane
