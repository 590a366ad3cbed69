// Taking the path texts of run inputs apart.
#include "services/models/run_paths.hpp"

#include "common/env.hpp"

#include <vector>

namespace corvane::models::run_paths {
namespace {

struct Split {
  bool rooted = false;
  // "." appears only as a leading component, "./x" keeping it.
  std::vector<std::string_view> parts;
};

Split split(std::string_view path) {
  Split out;
  out.rooted = path.starts_with('/');
  size_t pos = 0;
  bool first = true;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && (part != "." || (first && !out.rooted))) out.parts.push_back(part);
    first = false;
    pos = end + 1;
  }
  return out;
}

// The file name and the text before it, when the last component is a name.
struct NamedPath {
  std::string_view head;  // everything up to and including the last separator
  std::string_view name;
};

std::optional<NamedPath> named(std::string_view path) {
  // Trailing separators and "." components belong to no component.
  while (true) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return NamedPath{path.substr(0, path.size() - name.size()), name};
}

// Splits a file name at its last dot: the stem and, when there is one, the
// extension.
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<std::string> file_name(std::string_view path) {
  auto n = named(path);
  if (!n) return std::nullopt;
  return std::string(n->name);
}

std::optional<std::string> file_stem(std::string_view path) {
  auto n = named(path);
  if (!n) return std::nullopt;
  return std::string(split_name(n->name).first);
}

std::optional<std::string> extension(std::string_view path) {
  auto n = named(path);
  if (!n) return std::nullopt;
  auto ext = split_name(n->name).second;
  if (!ext) return std::nullopt;
  return std::string(*ext);
}

std::optional<std::string> parent(std::string_view path) {
  Split s = split(path);
  if (s.parts.empty()) return std::nullopt;
  s.parts.pop_back();
  std::string out = s.rooted ? "/" : "";
  for (size_t i = 0; i < s.parts.size(); ++i) {
    if (i > 0) out += '/';
    out += s.parts[i];
  }
  return out;
}

std::string join(std::string_view base, std::string_view part) {
  if (part.starts_with('/') || base.empty()) return std::string(part);
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += part;
  return out;
}

std::string with_extension(std::string_view path, std::string_view ext) {
  auto n = named(path);
  if (!n) return std::string(path);
  std::string out(n->head);
  out += split_name(n->name).first;
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

std::string system_temp_dir() {
  auto dir = env::get("TMPDIR");
  return dir && !dir->empty() ? *dir : std::string("/tmp");
}

}  // namespace corvane::models::run_paths
