// Reading install links from launch arguments.
#include "services/desktop/deep_link.hpp"

#include "common/text.hpp"

namespace corvane::desktop {

// Turns one launch argument into a model id by stripping the prefix, decoding and trimming. The
// list version below runs it over each argument and keeps the ids found, repeated ones included.
std::optional<std::string> deep_link_model_id(std::string_view arg) {
  if (!arg.starts_with(kDeepLinkPrefix)) return std::nullopt;
  const std::string_view rest = arg.substr(kDeepLinkPrefix.size());
  std::string decoded = text::percent_decode(rest);
  if (!text::is_valid_utf8(decoded)) decoded = std::string(rest);
  std::string_view id = text::trim(decoded);
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::vector<std::string> deep_link_model_ids(const std::vector<std::string>& args) {
  std::vector<std::string> ids;
  for (const auto& arg : args) {
    if (auto id = deep_link_model_id(arg)) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace corvane::desktop
