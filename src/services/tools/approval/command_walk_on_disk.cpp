// The second pass of the command walk: program words judged by the files they
// lead to, and the script files a line runs judged by their text.
#include "services/tools/approval/inline_code.hpp"
#include "services/tools/approval/program_rules.hpp"
#include "services/tools/approval/scanner.hpp"

#include <algorithm>

namespace corvane::tools::approval {

namespace fs = std::filesystem;

// The absolute path a word names ("~" and "~/" expanded, relative to the
// working folder), or nothing when it cannot be known.
std::optional<fs::path> Scanner::literal_path(const Word& w) {
  if (w.expansion || w.pattern) {
    give_up();
    return std::nullopt;
  }
  const std::string& text = w.text;
  if (w.tilde) {
    if ((text != "~" && !text.starts_with("~/")) || c_.place->home.empty()) {
      give_up();
      return std::nullopt;
    }
    return (fs::path(c_.place->home) / text.substr(std::min<size_t>(2, text.size())))
        .lexically_normal();
  }
  if (!text.empty() && text[0] == '/') return fs::path(text).lexically_normal();
  if (c_.changes_dir) {
    give_up();
    return std::nullopt;
  }
  return (c_.place->cwd / text).lexically_normal();
}

// The PATH search of the shell, from the line's working folder.
std::optional<Located> Scanner::search(std::string_view name, bool executable) {
  auto result =
      approval::search(name, c_.place->path, c_.changes_dir ? nullptr : &c_.place->cwd, executable);
  if (result.unplaced) give_up();
  return std::move(result.found);
}

// The file is one of the destructive programs on PATH, linked or copied.
bool Scanner::same_as_destructive(const fs::path& file) {
  if (!c_.destructive) c_.destructive.emplace(c_.place->path, c_.place->cwd);
  return c_.destructive->holds(file);
}

void Scanner::record(const Located& found) {
  if (found.replaceable) c_.on_disk.push_back({found.names, found.folders});
}

// Judges a program word by what it resolves to now. Answers the classes that
// decide how its arguments are read, or false when the check is decided.
bool Scanner::on_disk(const Word& w, std::vector<std::string>& classes) {
  const std::string& text = w.text;
  const std::string_view base = base_name(text);
  const bool by_path = text.find('/') != std::string::npos || w.tilde;
  // Builtins and the line's functions need no file; one found on PATH under
  // their name is judged as well, as a shell without that builtin runs it.
  const bool own = !by_path && (is_builtin(text) || c_.functions.contains(text));
  const bool arithmetic = std::ranges::any_of(arithmetic_spans_, [&](const auto& span) {
    return w.start >= span.first && w.start < span.second;
  });
  std::optional<Located> loc;
  if (by_path) {
    if (auto path = literal_path(w)) loc = follow(*path, text);
  } else {
    loc = search(text, true);
  }
  if (c_.done()) return false;
  if (!loc) {
    if (own || arithmetic) {
      classes.push_back(class_of(base));
      return true;
    }
    give_up();
    return false;
  }
  for (const auto& name : loc->names) {
    if (is_destructive_program(name)) {
      found(w);
      return false;
    }
  }
  if (same_as_destructive(loc->file)) {
    found(w);
    return false;
  }
  record(*loc);
  if (own) classes.push_back(class_of(base));
  std::string cls = class_of(loc->names, base);
  if (std::ranges::find(classes, cls) == classes.end()) classes.push_back(std::move(cls));
  const auto& tools = c_.place->tools;
  const bool tool = std::ranges::any_of(tools, [&](const fs::path& t) {
    return t.lexically_normal() == fs::path(text).lexically_normal();
  });
  if (by_path && !tool) executable_text(w, *loc);
  return !c_.done();
}

// A program run by its path may be a script the check never saw: a shell
// script (with a shell's "#!" line, or none) is judged like `sh FILE`, and
// so are awk and sed scripts; other interpreters run their file as
// `python3 script.py` does.
void Scanner::executable_text(const Word& w, const Located& loc) {
  const std::string head = file_head(loc.file);
  if (head.starts_with("\x7f"
                       "ELF"))
    return;
  if (!head.starts_with("#!")) {
    if (head.find('\0') != std::string::npos) return give_up();
    return script_file(loc.file);
  }
  std::string_view line = std::string_view(head).substr(2);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string_view> parts;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  if (parts.empty() || !parts[0].starts_with('/')) return give_up();
  auto interpreter = follow(fs::path(parts[0]), parts[0]);
  if (!interpreter) return give_up();
  std::string cls = class_of(interpreter->names, base_name(parts[0]));
  auto judge_names = [&](const Located& l) {
    for (const auto& name : l.names) {
      if (is_destructive_program(name)) {
        found(w);
        return false;
      }
      if (is_loader(name)) {
        give_up();
        return false;
      }
    }
    return true;
  };
  if (!judge_names(*interpreter)) return;
  if (cls == "env") {
    // "#!/usr/bin/env [-S] NAME ...": NAME found on PATH.
    size_t k = 1;
    while (k < parts.size() &&
           (parts[k].starts_with('-') || parts[k].find('=') != std::string_view::npos)) {
      if (parts[k] != "-S" && parts[k] != "-") return give_up();
      ++k;
    }
    if (k >= parts.size()) return give_up();
    auto named = search(parts[k], true);
    if (!named) return give_up();
    if (!judge_names(*named)) return;
    cls = class_of(named->names, parts[k]);
  }
  if (is_shell(cls)) return script_file(loc.file);
  if (is_awk(cls) || is_sed(cls)) {
    auto text = read_file(loc.file, kMaxFileBytes);
    if (!text) return give_up();
    const std::string_view body =
        std::string_view(*text).substr(std::min(text->find('\n'), text->size()));
    if (!(is_awk(cls) ? awk_program_is_safe(body) : sed_script_is_safe(body))) give_up();
  }
}

// Judges a file's text as a shell script.
void Scanner::script_file(const fs::path& file) {
  if (++c_.files_read > kMaxFilesRead || depth_ + 1 > kMaxDepth) return give_up();
  auto text = read_file(file, kMaxFileBytes);
  if (!text || text->find('\0') != std::string::npos) return give_up();
  Scanner(*text, depth_ + 1, c_, false).script(false);
  if (!c_.done()) Scanner(*text, depth_ + 1, c_, true).script(false);
}

// The script of `sh FILE` (the working folder, then PATH) or of `. FILE`
// (PATH, then the working folder): every file found is judged, and none
// found cannot be checked.
void Scanner::script_operand(const Word& w, bool path_first) {
  std::vector<Located> files;
  if (w.text.find('/') != std::string::npos || w.tilde) {
    if (auto path = literal_path(w)) {
      if (auto loc = follow(*path, w.text)) files.push_back(std::move(*loc));
    }
  } else {
    if (w.expansion || w.pattern) return give_up();
    std::optional<Located> here;
    if (!c_.changes_dir) here = follow(c_.place->cwd / w.text, w.text);
    auto on_path = search(w.text, false);
    if (!path_first && here) on_path.reset();
    for (auto* loc : {&here, &on_path}) {
      if (*loc) files.push_back(std::move(**loc));
    }
    if (c_.changes_dir) return give_up();
  }
  if (c_.done()) return;
  if (files.empty()) return give_up();
  for (const auto& loc : files) {
    record(loc);
    script_file(loc.file);
    if (c_.done()) return;
  }
}

// The script file an interpreter runs: it must be a file now, and not one
// the line may write first. Its text is the interpreter's business, as with
// `python3 script.py`.
void Scanner::program_file(const Word& w) {
  auto path = literal_path(w);
  if (!path) return;
  auto loc = follow(*path, w.text);
  if (!loc) return give_up();
  c_.on_disk.push_back({loc->names, loc->replaceable ? loc->folders : std::vector<std::string>{}});
}

// The text of a file an interpreter reads its program from.
std::optional<std::string> Scanner::data_file(const Word& w) {
  auto path = literal_path(w);
  if (!path) return std::nullopt;
  auto loc = follow(*path, w.text);
  std::optional<std::string> text;
  if (loc) text = read_file(loc->file, kMaxFileBytes);
  if (!text || ++c_.files_read > kMaxFilesRead) {
    give_up();
    return std::nullopt;
  }
  record(*loc);
  return text;
}

// A file an interpreter reads its program from, judged by `judge`.
void Scanner::code_file(const Word& w, CodeJudge judge) {
  auto text = data_file(w);
  if (!text || judge == CodeJudge::kNone) return;
  if (!(judge == CodeJudge::kAwk ? awk_program_is_safe(*text) : sed_script_is_safe(*text))) {
    give_up();
  }
}

}  // namespace corvane::tools::approval
