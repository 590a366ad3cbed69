// Install links given as launch arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// Launch arguments that ask to install a model: "corvane://install/<id>".
inline constexpr std::string_view kDeepLinkPrefix = "corvane://install/";

// The model id of one launch argument, or nothing when the argument is not a
// deep link or names no model. The text after the prefix is percent-decoded
// (the undecoded text is kept when the bytes are not UTF-8), then trimmed of
// white space and of "/" at both ends.
std::optional<std::string> deep_link_model_id(std::string_view arg);

// The model ids of every deep link among `args`, in argument order.
std::vector<std::string> deep_link_model_ids(const std::vector<std::string>& args);

}  // namespace corvane::desktop
