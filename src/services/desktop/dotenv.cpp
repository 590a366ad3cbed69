// Parsing ".env" files.
#include "services/desktop/dotenv.hpp"

#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "services/models/model_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace corvane::desktop {
namespace {

// Finds the nearest usable ".env" file above the current folder, parses it and puts the accepted
// settings into the process environment. The loader asks `find_dotenv` for the file, hands its
// text to `parse_dotenv`, and only then filters the keys with `dotenv_may_set`, so one malformed
// line stops the whole file before the environment is touched. The value helpers answer nothing
// for a bad value, which the parser turns into the number of the line.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

bool valid_key(std::string_view key) {
  if (key.empty()) return false;
  const auto alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!alpha(key.front())) return false;
  for (char c : key.substr(1)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool only_comment_left(std::string_view rest) {
  rest = skip_blanks(rest);
  return rest.empty() || rest.front() == '#';
}

// `s` starts at the opening quote, so the search begins at 1. For `'a' # b` the closing quote is
// at 2 and one character is taken.
std::optional<std::string> single_quoted(std::string_view s) {
  const auto end = s.find('\'', 1);
  if (end == std::string_view::npos) return std::nullopt;
  if (!only_comment_left(s.substr(end + 1))) return std::nullopt;
  return std::string(s.substr(1, end - 1));
}

std::optional<std::string> double_quoted(std::string_view s) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      if (!only_comment_left(s.substr(i + 1))) return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < s.size()) {
      const char next = s[i + 1];
      switch (next) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case '"':
        case '\\':
        case '$':
          out += next;
          break;
        default:
          // Unknown escapes are kept as written.
          out += c;
          out += next;
      }
      // Steps over the escaped character, so that an escaped quote is not taken for the closing
      // one.
      ++i;
      continue;
    }
    out += c;
  }
  return std::nullopt;  // no closing quote
}

// A bare value ends at a "#" that follows a blank; surrounding blanks go.
std::string bare(std::string_view s) {
  // Starts at 1 since the test looks back one character: "a #b" is cut to "a", while "a#b" and a
  // leading "#" stay whole.
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '#' && is_blank(s[i - 1])) {
      s = s.substr(0, i);
      break;
    }
  }
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return std::string(skip_blanks(s));
}

std::optional<std::string> parse_value(std::string_view raw) {
  const std::string_view value = skip_blanks(raw);
  if (value.starts_with('\'')) return single_quoted(value);
  if (value.starts_with('"')) return double_quoted(value);
  // Passes `raw`, not `value`: the blank after "=" must still be there for `KEY= # note` to read
  // as an empty value with a comment.
  return bare(raw);
}

// The settings table of the README, less the opener, which names a program,
// and the update feed and its key, which decide the program's own code.
constexpr std::array<std::string_view, 5> kDotenvSettings = {
    "CATALOG_API_BASE_URL", "CORVANE_LLM_SERVER_URL", "CORVANE_GITHUB_API_BASE",
    "CORVANE_SKILLS_LIBRARY", "CORVANE_STORAGE_PATH"};

// `path` made absolute and free of "." and "..", its links left as they are.
std::filesystem::path plain_absolute(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::absolute(path, ec);
  if (ec) out = path;
  out = out.lexically_normal();
  // A trailing slash leaves an empty last part, and the first step to the parent would then give
  // the same folder again. The root has no relative part and stays as it is.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();  // "/a/b/"
  return out;
}

// The folder itself and each folder above it, nearest first.
std::vector<std::filesystem::path> folder_and_parents(std::filesystem::path dir) {
  std::vector<std::filesystem::path> out{dir};
  // Ends once the root has been added: "/a/b" gives "/a/b", "/a" and "/".
  while (dir.has_relative_path()) {
    dir = dir.parent_path();
    out.push_back(dir);
  }
  return out;
}

}  // namespace

bool dotenv_may_set(std::string_view key) {
  return std::ranges::find(kDotenvSettings, key) != kDotenvSettings.end();
}

std::expected<EnvPairs, size_t> parse_dotenv(std::string_view text) {
  EnvPairs pairs;
  size_t number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number reported is the line's
    // place in the file.
    ++number;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The size test guards `line[6]`. Without a blank after it the word belongs to the key, as in
    // "exported=1".
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
      line = skip_blanks(line.substr(6));
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(number);
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
    if (!valid_key(key)) return std::unexpected(number);
    auto value = parse_value(line.substr(eq + 1));
    if (!value) return std::unexpected(number);
    // A repeated key is kept twice, in file order. Since `setenv` is called with overwrite 0, the
    // first one takes effect in the loader.
    pairs.emplace_back(std::string(key), std::move(*value));
  }
  return pairs;
}

bool in_project_folder(const std::filesystem::path& dir,
                       const std::optional<std::filesystem::path>& home) {
  return paths::enclosing_project(dir, home).has_value();
}

DotenvSearch find_dotenv(const std::filesystem::path& start,
                         const std::optional<std::filesystem::path>& home) {
  DotenvSearch found;
  for (const auto& dir : folder_and_parents(plain_absolute(start))) {
    const auto candidate = dir / ".env";
    std::error_code ec;
    // Follows links, so a link to a regular file counts; a folder named ".env" or an entry that
    // cannot be examined is skipped without a warning.
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    const auto target = std::filesystem::canonical(candidate, ec);
    // Both the place of the entry and the place its link leads to must lie outside projects. A
    // target that cannot be resolved is passed over too, and the search goes on upward.
    if (ec || in_project_folder(dir, home) || in_project_folder(target.parent_path(), home)) {
      found.in_projects.push_back(candidate);
      continue;
    }
    found.file = candidate;
    break;
  }
  return found;
}

std::vector<std::string> load_dotenv_from_current_dir() {
  const auto cwd = files::current_dir();
  if (!cwd) return {};
  const auto found = find_dotenv(*cwd, models::home_dir());
  std::vector<std::string> warnings;
  for (const auto& passed : found.in_projects) {
    warnings.push_back(
        fmt::format("{}: lies in a project folder; not read", text::lossy_utf8(passed.string())));
  }
  if (!found.file) return warnings;
  const auto& path = *found.file;
  const auto text = files::read(path);
  // An unreadable file adds no warning, but those about files passed over are still returned.
  if (!text) return warnings;
  const auto file = text::lossy_utf8(path.string());
  const auto pairs = parse_dotenv(*text);
  if (!pairs) {
    warnings.push_back(
        fmt::format("{}: line {} is malformed; the whole file is ignored", file, pairs.error()));
    return warnings;
  }
  // Runs before any thread exists, so changing the real environment is safe;
  // a variable that is already set wins over the file.
  for (const auto& [name, value] : *pairs) {
    if (dotenv_may_set(name)) {
      ::setenv(name.c_str(), value.c_str(), 0);
    } else {
      warnings.push_back(
          fmt::format("{}: {} is not a setting a .env file may give; ignored", file, name));
    }
  }
  return warnings;
}

}  // namespace corvane::desktop
