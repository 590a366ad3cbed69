// Filling step placeholders and deriving step outputs.
#include "services/workflows/substitution.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

namespace corvane::workflows {

namespace {

// The folder part of a path text: everything before its last component.
// A bare name has the empty folder; the root alone (or an empty text) has none.
std::optional<std::string> parent_text(std::string_view path) {
  if (path.empty()) return std::nullopt;
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;
  const size_t slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // Slashes in front of the last component go with it, so "/a//b" gives "/a"; when nothing is left
  // before them the folder is the root, as for "/b".
  size_t keep = slash;
  while (keep > 0 && path[keep - 1] == '/') --keep;
  if (keep == 0) return std::string("/");
  return text::lossy_utf8(path.substr(0, keep));
}

// Lowers only `s`, so `suffix` has to be given in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return text::ascii_lower(s).ends_with(suffix);
}

// "[+]digits" within 64 bits, brackets already removed.
std::optional<uint64_t> parse_index(std::string_view s) {
  // std::from_chars takes no plus sign, so one is removed here; the digit test then refuses a
  // second sign or a minus.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Answers nothing when `name` is no indexed file name, so that value_of goes on to its other
// lookups, and the empty string when the index is past the last file. With two files,
// "fileNames[1]" gives the second and "fileNames[2]" gives "".
std::optional<std::string> indexed_file_name(std::string_view name,
                                             const SubstitutionContext& ctx) {
  const size_t open = name.find('[');
  if (open == std::string_view::npos || name.substr(0, open) != "fileNames") return std::nullopt;
  std::string_view rest = name.substr(open);
  while (rest.starts_with('[')) rest.remove_prefix(1);
  while (rest.ends_with(']')) rest.remove_suffix(1);
  auto index = parse_index(rest);
  if (!index) return std::nullopt;
  if (*index >= ctx.file_names.size()) return std::string();
  return ctx.file_names[*index];
}

// The order of the lookups is the precedence: built-in names, then the run's own inputs, then
// earlier outputs. An input called "inputDir" therefore cannot replace the derived folder. A name
// found nowhere gives the empty string, not an error.
std::string value_of(std::string_view name, const SubstitutionContext& ctx) {
  if (auto file = indexed_file_name(name, ctx)) return *file;
  if (name == "inputDir") return ctx.input_dir.value_or("");
  if (name == "fileNamesJson") return json::dump_compact(json::Value(ctx.file_names));
  if (name == "fileNames") return ctx.file_names.empty() ? "" : ctx.file_names.front();
  if (name == "outputDir") return ctx.output_dir.value_or("");
  if (auto it = ctx.extra_params.find(std::string(name)); it != ctx.extra_params.end()) {
    return it->second;
  }
  const std::string key(name);
  if (name.starts_with("prev.") && ctx.previous_outputs) {
    // Walks down the dotted path: "prev.step0.out" steps into "step0", then "out". A missing key
    // or a value that is not an object ends the walk, and the lookup below then tries the whole
    // name, "prev." included, as one key.
    const json::Value* at = &*ctx.previous_outputs;
    std::string_view path = name.substr(5);
    bool found = true;
    while (true) {
      const size_t dot = path.find('.');
      const std::string piece(path.substr(0, dot));
      if (!at->is_object()) {
        found = false;
        break;
      }
      auto it = at->find(piece);
      if (it == at->end()) {
        found = false;
        break;
      }
      at = &*it;
      if (dot == std::string_view::npos) break;
      path.remove_prefix(dot + 1);
    }
    if (found) return json_value_to_string(*at);
  }
  if (ctx.previous_step_index && ctx.previous_outputs) {
    const json::Value& prev = *ctx.previous_outputs;
    if (prev.is_object()) {
      // The outputs of the step just before are tried first, under "step" and its index ("step1"
      // for the step with index 2), then the top level of the previous outputs.
      auto step = prev.find("step" + std::to_string(*ctx.previous_step_index));
      if (step != prev.end() && step->is_object() && !step->empty()) {
        if (auto it = step->find(key); it != step->end()) return json_value_to_string(*it);
      }
      if (!prev.empty()) {
        if (auto it = prev.find(key); it != prev.end()) return json_value_to_string(*it);
      }
    }
  }
  return "";
}

// The value inside single quotes of a shell line: each quote closes the
// quoting, stands escaped, and opens it again.
std::string shell_quoted_body(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

// A Python string literal (bytes when `bytes`) holding `value`: quotes,
// backslashes and control characters escaped, so it is always one line.
std::string python_literal(std::string_view value, bool bytes) {
  std::string out = bytes ? "b'" : "'";
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7f || (bytes && b >= 0x80)) {
      // A bytes literal accepts ASCII only, so other bytes are escaped there; in a text literal
      // they stay, since \xc3 would mean a character and not a byte.
      out += fmt::format("\\x{:02x}", b);
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Follows the quoting of a text with placeholders, so that each value is put
// in as data whatever quotes stand open around it.
class Quoting {
 public:
  // Keeps only a view of `text`, which must outlive this object. Calls have to follow the text
  // from left to right, because each one starts from the quoting state the last one left.
  Quoting(std::string_view text, ValueForm form) : text_(text), form_(form) {}

  // Follows the text that stands as it is, `text[from, to)`.
  void scan(size_t from, size_t to) {
    if (form_ == ValueForm::kPlain) return;
    for (size_t i = from; i < to; ++i) {
      if (escaped_) {
        escaped_ = false;
      } else if (form_ == ValueForm::kShellWord) {
        shell(i);
      } else {
        i = python(i);
      }
    }
  }

  // Appends `value` to `out` (the text so far), in the form due.
  void put(std::string& out, std::string_view value) {
    if (form_ == ValueForm::kPlain) {
      out += value;
      return;
    }
    // A backslash right before a placeholder has nothing left to escape.
    if (escaped_ && out.ends_with('\\')) out.pop_back();
    escaped_ = false;
    if (form_ == ValueForm::kShellWord) {
      const std::string body = shell_quoted_body(value);
      if (shell_ == Shell::kSingle) {
        out += body;
      } else if (shell_ == Shell::kDouble) {
        // Closes the double quotes, adds a single-quoted piece and opens them again; the shell
        // joins adjacent pieces into one word. With the value a$b, `"x ${n}"` becomes `"x
        // "'a$b'""`.
        out += "\"'" + body + "'\"";
      } else {
        out += "'" + body + "'";
      }
    } else if (python_ == Python::kString) {
      // Python joins neighbouring literals but does not mix text and bytes, so the value takes the
      // kind of the literal it interrupts. With the value v, `'a${n}'` becomes `'a' 'v' ''`. The
      // spaces keep quotes from running together into a triple quote, and the repeated prefix lets
      // the rest read as before.
      const bool bytes = prefix_.find_first_of("bB") != std::string::npos;
      out += delimiter_ + " " + python_literal(value, bytes) + " " + prefix_ + delimiter_;
    } else {
      // In code or a comment the value is a literal of its own; its escaped line feeds keep it
      // from ending a comment.
      out += python_literal(value, false);
    }
  }

 private:
  enum class Shell { kNone, kSingle, kDouble };
  enum class Python { kCode, kComment, kString };

  // Follows the character at `i`. A command substitution, `$( )` or
  // backquotes, starts unquoted even inside double quotes, and ends where its
  // own quoting is back where it began.
  void shell(size_t i) {
    const char c = text_[i];
    if (shell_ == Shell::kSingle) {
      if (c == '\'') shell_ = Shell::kNone;
      return;
    }
    if (c == '\\') {
      escaped_ = true;
    } else if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '(') {
      // The quoting outside is saved here and restored at the end, so in `"$(a "b")"` the inner
      // quotes do not close the outer ones.
      nested_.push_back({shell_, ')', 0});
      shell_ = Shell::kNone;
      escaped_ = true;  // the "(" is taken with it
    } else if (c == '`') {
      if (!nested_.empty() && nested_.back().closer == '`' && shell_ == Shell::kNone) {
        shell_ = nested_.back().outer;
        nested_.pop_back();
      } else {
        nested_.push_back({shell_, '`', 0});
        shell_ = Shell::kNone;
      }
    } else if (shell_ == Shell::kDouble) {
      if (c == '"') shell_ = Shell::kNone;
    } else if (c == '\'') {
      shell_ = Shell::kSingle;
    } else if (c == '"') {
      shell_ = Shell::kDouble;
    } else if (!nested_.empty() && nested_.back().closer == ')') {
      // Counts plain parentheses so they do not end the substitution early. In `$(a (b) c)` the
      // "(" makes the count 1, its ")" finds 1 and lowers it to 0, and the last ")" finds 0 and
      // closes.
      if (c == '(') ++nested_.back().parens;
      if (c == ')' && nested_.back().parens-- == 0) {
        shell_ = nested_.back().outer;
        nested_.pop_back();
      }
    }
  }

  // Follows the character at `i`; answers the index of the last character
  // taken (a string delimiter may be three long).
  size_t python(size_t i) {
    const char c = text_[i];
    switch (python_) {
      case Python::kComment:
        if (c == '\n') python_ = Python::kCode;
        break;
      case Python::kString:
        if (c == '\\') {
          escaped_ = true;
        } else if (c == '\n' && delimiter_.size() == 1) {
          // A string with a one-character delimiter ends with its line, unless a backslash stands
          // before the line feed, which is then skipped as escaped.
          python_ = Python::kCode;
        } else if (text_.substr(i).starts_with(delimiter_)) {
          python_ = Python::kCode;
          return i + delimiter_.size() - 1;
        }
        break;
      case Python::kCode:
        if (c == '#') {
          python_ = Python::kComment;
        } else if (c == '\'' || c == '"') {
          const std::string triple(3, c);
          // Three quotes are tried first, or `"""` would read as an empty string and an opening
          // quote.
          delimiter_ = text_.substr(i).starts_with(triple) ? triple : std::string(1, c);
          prefix_ = string_prefix(text_.substr(0, i));
          python_ = Python::kString;
          return i + delimiter_.size() - 1;
        }
        break;
    }
    return i;
  }

  // The letters of a string prefix (r, b, u, f in either case) right before
  // a quote, when they stand as a word of their own.
  static std::string string_prefix(std::string_view before) {
    constexpr std::string_view kLetters = "rRbBuUfF";
    size_t start = before.size();
    while (start > 0 && kLetters.find(before[start - 1]) != std::string_view::npos) --start;
    // Letters that end a longer name are no prefix: in `sub'` the loop stops at "s", a name
    // character, so the answer is empty.
    if (start > 0) {
      const auto c = static_cast<unsigned char>(before[start - 1]);
      if (std::isalnum(c) || c == '_' || c >= 0x80) return {};
    }
    return std::string(before.substr(start));
  }

  std::string_view text_;
  ValueForm form_;
  bool escaped_ = false;
  Shell shell_ = Shell::kNone;
  // Command substitutions open around the current place: the quoting outside
  // each, what ends it, and the parentheses open inside it.
  struct Nested {
    Shell outer;
    char closer;
    int parens;
  };
  std::vector<Nested> nested_;
  Python python_ = Python::kCode;
  std::string delimiter_;
  std::string prefix_;
};

}  // namespace

std::map<std::string, std::string> extra_params_from_inputs(
    const std::optional<json::Value>& inputs) {
  std::map<std::string, std::string> out;
  if (!inputs || !inputs->is_object()) return out;
  for (const auto& [key, value] : inputs->items()) {
    if (key == "previous_outputs" || key == "fileNames" || key == "outputDir") continue;
    if (value.is_null()) {
      out[key] = "";
    } else if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else if (value.is_boolean() || value.is_number()) {
      out[key] = json::dump_compact(value);
    }
  }
  return out;
}

SubstitutionContext build_substitution_context(size_t step_index,
                                               const std::optional<json::Value>& inputs) {
  SubstitutionContext ctx;
  ctx.extra_params = extra_params_from_inputs(inputs);
  if (!inputs || !inputs->is_object()) return ctx;
  // Elements that are not strings are dropped before numbering: with ["a", 3, "b"],
  // `${fileNames[1]}` is "b".
  if (auto files = inputs->find("fileNames"); files != inputs->end() && files->is_array()) {
    for (const auto& f : *files) {
      if (f.is_string()) ctx.file_names.push_back(f.get<std::string>());
    }
  }
  // Without a file name the folders, the previous outputs and the step index stay unset;
  // `extra_params` is already filled here.
  if (ctx.file_names.empty()) return ctx;
  ctx.input_dir = parent_text(ctx.file_names.front());
  if (auto out = inputs->find("outputDir"); out != inputs->end() && out->is_string()) {
    ctx.output_dir = out->get<std::string>();
  } else {
    ctx.output_dir = ctx.input_dir;
  }
  if (auto prev = inputs->find("previous_outputs"); prev != inputs->end()) {
    ctx.previous_outputs = *prev;
  }
  // The test also keeps the unsigned index from wrapping at step 0.
  if (step_index > 0) ctx.previous_step_index = step_index - 1;
  return ctx;
}

// Values are appended to `out` and never searched again, so a value that itself holds `${other}`
// stays as it is. scan has to precede put, which needs the quoting at that place.
std::string substitute_string(std::string_view text, const SubstitutionContext& ctx,
                              ValueForm form) {
  std::string out;
  Quoting quoting(text, form);
  size_t at = 0;
  while (true) {
    const size_t open = text.find("${", at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      return out;
    }
    out += text.substr(at, open - at);
    quoting.scan(at, open);
    const size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      out += text.substr(open);
      return out;
    }
    quoting.put(out, value_of(text::trim(text.substr(open + 2, close - open - 2)), ctx));
    at = close + 1;
  }
}

std::string json_value_to_string(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array() && !value.empty() && value.front().is_string()) {
    return value.front().get<std::string>();
  }
  return json::dump_compact(value);
}

std::optional<std::string> mkdir_target_from_args(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // After a leading "-p" the last argument is taken unchecked. Otherwise the search runs from the
  // end, first for an absolute path and then for anything but an option, so ["/data/out", "extra"]
  // gives "/data/out".
  if (args.size() >= 2 && text::trim(args.front()) == "-p") return args.back();
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    const std::string_view t = text::trim(*it);
    if (!t.empty() && !t.starts_with('-') && t.starts_with('/')) return *it;
  }
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    const std::string_view t = text::trim(*it);
    if (!t.empty() && !t.starts_with('-')) return *it;
  }
  return std::nullopt;
}

bool is_plausible_path_token(std::string_view arg) {
  const std::string_view t = text::trim(arg);
  if (t.empty() || t.starts_with('-')) return false;
  if (t.find('\n') != std::string_view::npos || t.find("://") != std::string_view::npos) {
    return false;
  }
  const bool slash =
      t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos;
  // "rate=1.5" is refused as a setting, while "in=/a/b" passes. A backslash only lifts this
  // refusal: the text still needs a "/" or a "." to be accepted.
  if (t.find('=') != std::string_view::npos && !slash) return false;
  if (t.find('/') != std::string_view::npos) return true;
  return t.size() > 1 && t.find('.') != std::string_view::npos;
}

json::Value compute_step_outputs(const json::Value& output_schema, const SubstitutionContext& ctx,
                                 const std::vector<std::string>& args) {
  static constexpr std::string_view kReserved[] = {
      "type",       "title",       "$schema",     "required",
      "properties", "description", "definitions", "additionalProperties"};
  // nlohmann objects iterate in ascending byte order of their keys.
  std::vector<std::string> names;
  if (output_schema.is_object()) {
    auto props = output_schema.find("properties");
    // A "properties" object names the outputs; without one, the schema's own top-level keys do,
    // leaving out the keywords above.
    if (props != output_schema.end() && props->is_object()) {
      for (const auto& [key, _] : props->items()) names.push_back(key);
    } else {
      for (const auto& [key, _] : output_schema.items()) {
        if (std::find(std::begin(kReserved), std::end(kReserved), key) == std::end(kReserved)) {
          names.push_back(key);
        }
      }
    }
  }
  json::Value out = json::Value::object();
  if (names.empty()) return out;

  std::vector<std::string> tokens;
  for (const auto& a : args) {
    if (is_plausible_path_token(a)) tokens.push_back(a);
  }
  const size_t m = tokens.size();
  std::map<std::string, std::string> path_values;
  size_t n = 0;
  for (const auto& name : names) {
    if (ends_with_ci(name, "path") || ends_with_ci(name, "file")) ++n;
  }
  size_t i = 0;
  for (const auto& name : names) {
    if (!(ends_with_ci(name, "path") || ends_with_ci(name, "file"))) continue;
    if (m == 0) {
      path_values[name] = "";
    } else if (m >= n) {
      // Aligned to the end of the command line: with the tokens in.mp4 and out.mp4 and one name,
      // the index is 2 - 1 + 0, which is out.mp4.
      path_values[name] = tokens[m - n + i];
    } else {
      // With fewer tokens than names the last token repeats: 2 tokens and 3 names give the indexes
      // 0, 1, 1.
      path_values[name] = tokens[std::min(i, m - 1)];
    }
    // Counts only the matching names, in byte order, so renaming an output can change its token.
    ++i;
  }

  const std::string output_dir = ctx.output_dir.value_or("");
  for (const auto& name : names) {
    const std::string lower = text::ascii_lower(name);
    std::string value;
    // "framedir" and "tempdir" also end in "dir", so they must be tested before the general case.
    if (lower == "framedir") {
      value = output_dir;
      for (const auto& a : args) {
        if (!is_plausible_path_token(a)) continue;
        // Only a path with a pattern in it counts: "shots/%04d.png" gives "shots". Without one the
        // output folder stays.
        if (a.find('%') == std::string::npos && a.find('*') == std::string::npos) continue;
        if (auto parent = parent_text(a)) value = *parent;
        break;
      }
    } else if (lower == "tempdir") {
      value = mkdir_target_from_args(args).value_or(output_dir);
    } else if (lower.ends_with("dir")) {
      if (auto target = mkdir_target_from_args(args)) {
        value = *target;
      } else if (!tokens.empty()) {
        value = parent_text(tokens.back()).value_or(tokens.back());
      } else {
        value = output_dir;
      }
    } else if (lower.ends_with("path") || lower.ends_with("file")) {
      value = path_values[name];
    }
    // Every name gets an entry, empty when no rule above applied to it.
    out[name] = value;
  }
  return out;
}

}  // namespace corvane::workflows
