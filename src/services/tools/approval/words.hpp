// Shell words as the approval check reads them, and the small tests on their text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::tools::approval {

// Stands for the result of an expansion inside a word's text.
inline constexpr char kExpansion = '\0';

// One shell word after quote removal.
struct Word {
  std::string text;
  // Where the word starts in the scanned text.
  size_t start = 0;
  // The word as written.
  std::string_view raw;
  // Some part was quoted or escaped, so the word is never a reserved word.
  bool quoted = false;
  // Holds a parameter, command or arithmetic expansion.
  bool expansion = false;
  // ... outside double quotes, where its result is split into more words.
  bool unquoted_expansion = false;
  // Holds a parameter or command expansion: text the line does not show.
  bool opaque = false;
  // Holds an unquoted glob or brace pattern that may turn into other words.
  bool pattern = false;
  // NAME=value or NAME+=value.
  bool assignment = false;
  // Starts with an unquoted "~".
  bool tilde = false;
};

inline bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool all_digits(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, is_digit);
}
inline bool is_name(std::string_view t) {
  return !t.empty() && is_name_start(t[0]) && std::ranges::all_of(t, is_name_char);
}

inline std::string_view base_name(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// "-abc": short options, possibly several in one word.
inline bool is_cluster(std::string_view t) {
  return t.size() >= 2 && t[0] == '-' && t[1] != '-';
}
inline bool cluster_has(std::string_view t, std::string_view letters) {
  return is_cluster(t) && t.find_first_of(letters, 1) != std::string_view::npos;
}
// `t` is the long option `full`, or a beginning of it (which getopt takes as
// the option when nothing else begins so), with or without "=value".
inline bool long_option(std::string_view t, std::string_view full) {
  const std::string_view opt = t.substr(0, t.find('='));
  return opt.size() > 3 && opt.starts_with("--") && full.starts_with(opt);
}

}  // namespace corvane::tools::approval
