#include "services/tools/command_approval.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace corvane::tools::cli {

namespace {

// Nesting of substitutions and `sh -c` scripts followed before giving up.
constexpr int kMaxDepth = 16;

// Stands for the result of an expansion inside a word's text.
constexpr char kExpansion = '\0';

// One shell word after quote removal.
struct Word {
  std::string text;
  // Some part was quoted or escaped, so the word is never a reserved word.
  bool quoted = false;
  // Holds a parameter, command or arithmetic expansion.
  bool expansion = false;
  // ... outside double quotes, where its result is split into more words.
  bool unquoted_expansion = false;
  // Holds an unquoted glob or brace pattern that may turn into other words.
  bool pattern = false;
  // NAME=value.
  bool assignment = false;
};

enum class Kind { kWord, kSeparator, kOpen, kClose, kRedirect, kEnd };

struct Token {
  Kind kind = Kind::kEnd;
  Word word{};
};

// What the analysis of one line found.
struct Findings {
  // The first program that needs approval, as written.
  std::optional<std::string> program;
  // The analysis could not follow the line.
  bool unsure = false;

  bool done() const { return program || unsure; }
  void give_up() {
    if (!done()) unsure = true;
  }
};

bool contains(std::string_view list, std::string_view word) {
  // `list` is " a b c ".
  return word.find(' ') == std::string_view::npos &&
         list.find(fmt::format(" {} ", word)) != std::string_view::npos;
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view base_name(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// How a wrapper program's options are laid out before the program it runs.
struct WrapperSpec {
  std::string_view name;
  std::string_view flags{};           // short options without a value
  std::string_view with_value{};      // short options whose value follows
  std::string_view attached_value{};  // short options whose value may only be attached
  std::string_view long_flags{};      // " --a --b "
  std::string_view long_with_value{};
  std::string_view queries{};  // short options after which nothing runs
  int operands = 0;            // words between the options and the program
  bool numeric = false;        // "-N" is an option (nice)
  bool dash_alone = false;     // "-" is an option (env)
};

constexpr std::array kWrappers = {
    WrapperSpec{.name = "sudo",
                .flags = "AbEeHiKklLnPSsV",
                .with_value = "CDghpRrTUu",
                .long_flags = " --askpass --background --preserve-env --edit --help --set-home "
                              "--login --remove-timestamp --reset-timestamp --list "
                              "--non-interactive --preserve-groups --shell --stdin --version "
                              "--validate --bell ",
                .long_with_value = " --close-from --chdir --group --host --prompt --chroot --role "
                                   "--type --command-timeout --other-user --user "},
    WrapperSpec{.name = "doas", .flags = "Lns", .with_value = "aCu"},
    WrapperSpec{.name = "env",
                .flags = "i0v",
                .with_value = "uC",
                .long_flags = " --ignore-environment --null --debug --ignore-signal "
                              "--default-signal --block-signal --list-signal-handling ",
                .long_with_value = " --unset --chdir ",
                .dash_alone = true},
    WrapperSpec{
        .name = "nice", .with_value = "n", .long_with_value = " --adjustment ", .numeric = true},
    WrapperSpec{.name = "nohup"},
    WrapperSpec{.name = "time",
                .flags = "pavqV",
                .with_value = "fo",
                .long_flags = " --portability --append --verbose --quiet ",
                .long_with_value = " --format --output "},
    WrapperSpec{.name = "command", .flags = "p", .queries = "vV"},
    WrapperSpec{.name = "exec", .flags = "cl", .with_value = "a"},
    WrapperSpec{.name = "xargs",
                .flags = "0prtx",
                .with_value = "aEdILnPs",
                .attached_value = "eil",
                .long_flags = " --null --interactive --no-run-if-empty --verbose --exit "
                              "--open-tty --show-limits --eof --replace --max-lines ",
                .long_with_value = " --arg-file --delimiter --max-args --max-procs --max-chars "
                                   "--process-slot-var "},
    WrapperSpec{.name = "timeout",
                .flags = "v",
                .with_value = "sk",
                .long_flags = " --preserve-status --foreground --verbose ",
                .long_with_value = " --signal --kill-after ",
                .operands = 1},
    WrapperSpec{
        .name = "stdbuf", .with_value = "ioe", .long_with_value = " --input --output --error "},
    WrapperSpec{.name = "setsid", .flags = "cfw", .long_flags = " --ctty --fork --wait "},
    WrapperSpec{.name = "ionice",
                .flags = "t",
                .with_value = "cnpPu",
                .long_flags = " --ignore ",
                .long_with_value = " --class --classdata --pid --pgid --uid "},
    WrapperSpec{.name = "chroot",
                .long_flags = " --skip-chdir ",
                .long_with_value = " --userspec --groups ",
                .operands = 1},
    WrapperSpec{.name = "busybox"},
};

constexpr std::string_view kShells = " sh bash dash zsh ksh ksh93 mksh ash yash posh rbash fish ";
// Programs that run text they are given as shell code or that change what a
// later word means.
constexpr std::string_view kHiddenScripts = " eval alias trap ";
constexpr std::string_view kReserved = " ! { } if then else elif fi do done while until ";
constexpr std::string_view kFindExec = " -exec -execdir -ok -okdir ";

// Reads one shell text: words and operators, with substitutions looked into as
// they are met.
class Scanner {
 public:
  Scanner(std::string_view text, int depth, Findings& findings)
      : s_(text), depth_(depth), f_(findings) {}

  // Parses commands up to the end of the text or, when `nested`, up to the
  // ")" that closes the "$(" just read.
  void script(bool nested);

 private:
  Token next();
  Token redirect();
  void read_word(Word& w);
  void double_quoted(Word& w);
  void dollar(Word& w, bool in_quotes);
  void backquoted(Word& w, bool in_quotes);
  void mark_expansion(Word& w, bool in_quotes) {
    w.text += kExpansion;
    w.expansion = true;
    if (!in_quotes) w.unquoted_expansion = true;
  }
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  void finish(std::vector<Word>& words);
  void simple(std::span<const Word> words);
  void wrapper(const WrapperSpec& spec, std::span<const Word> words);
  void shell(std::span<const Word> words);
  void find(std::span<const Word> words);
  void nested_script(std::string_view text) {
    if (depth_ + 1 > kMaxDepth) return f_.give_up();
    Scanner(text, depth_ + 1, f_).script(false);
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_;
  Findings& f_;
};

void Scanner::script(bool nested) {
  if (depth_ > kMaxDepth) return f_.give_up();
  std::vector<Word> words;
  int parens = 0;
  bool want_target = false;
  while (!f_.done()) {
    Token t = next();
    if (f_.done()) return;
    if (want_target && t.kind != Kind::kWord) return f_.give_up();
    switch (t.kind) {
      case Kind::kWord:
        if (want_target) {
          // A redirection's target; substitutions in it were looked into.
          want_target = false;
        } else {
          words.push_back(std::move(t.word));
        }
        break;
      case Kind::kRedirect:
        want_target = true;
        break;
      case Kind::kSeparator:
        finish(words);
        break;
      case Kind::kOpen:
        if (!words.empty()) {
          // Only "name ( )" of a function definition puts "(" after a word;
          // its body is read as the commands that follow.
          if (words.size() != 1 || next().kind != Kind::kClose) return f_.give_up();
          words.clear();
          break;
        }
        ++parens;
        break;
      case Kind::kClose:
        finish(words);
        if (parens == 0) {
          if (!nested) f_.give_up();
          return;
        }
        --parens;
        break;
      case Kind::kEnd:
        finish(words);
        if (nested || parens > 0) f_.give_up();
        return;
    }
  }
}

Token Scanner::next() {
  while (true) {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '\\' && at(pos_ + 1) == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
    if (pos_ >= s_.size()) return {Kind::kEnd};
    if (s_[pos_] != '#') break;
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }
  const char c = s_[pos_];
  switch (c) {
    case '\n':
      ++pos_;
      return {Kind::kSeparator};
    case ';':
    case '&':
    case '|': {
      ++pos_;
      const char n = at(pos_);
      if (n == c || (c == ';' && n == '&') || (c == '|' && n == '&')) ++pos_;
      return {Kind::kSeparator};
    }
    case '(':
      ++pos_;
      return {Kind::kOpen};
    case ')':
      ++pos_;
      return {Kind::kClose};
    case '<':
    case '>':
      return redirect();
    default:
      break;
  }
  Token t{Kind::kWord};
  read_word(t.word);
  // Digits right before "<" or ">" number the redirected descriptor.
  const Word& w = t.word;
  if ((at(pos_) == '<' || at(pos_) == '>') && !w.quoted && !w.text.empty() &&
      std::ranges::all_of(w.text, is_digit)) {
    return redirect();
  }
  return t;
}

Token Scanner::redirect() {
  const char c = s_[pos_];
  const char n = at(pos_ + 1);
  // Here-documents and here-strings feed text the analysis cannot place;
  // process substitutions run commands in a syntax sh does not have.
  if ((c == '<' && n == '<') || n == '(') {
    f_.give_up();
    return {Kind::kEnd};
  }
  ++pos_;
  if ((c == '<' && (n == '&' || n == '>')) || (c == '>' && (n == '>' || n == '&' || n == '|'))) {
    ++pos_;
  }
  return {Kind::kRedirect};
}

void Scanner::read_word(Word& w) {
  bool name_so_far = true;  // the text so far could be the NAME of NAME=value
  bool bracket = false;     // an unquoted "[" waits for its "]"
  bool brace = false;       // an unquoted "{" waits for "," or ".." and "}"
  bool brace_list = false;
  auto literal = [&](char c) {
    if (name_so_far && !(w.text.empty() ? is_name_start(c) : is_name_char(c))) name_so_far = false;
    w.text += c;
    ++pos_;
  };
  while (pos_ < s_.size() && !f_.done()) {
    const char c = s_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
        c == ')' || c == '<' || c == '>') {
      break;
    }
    if (c == '=' && name_so_far && !w.text.empty() && !w.assignment) {
      w.assignment = true;
      name_so_far = false;
      w.text += c;
      ++pos_;
      continue;
    }
    switch (c) {
      case '\\':
        if (pos_ + 1 >= s_.size()) return f_.give_up();
        if (s_[pos_ + 1] == '\n') {
          pos_ += 2;
          continue;
        }
        w.text += s_[pos_ + 1];
        w.quoted = true;
        name_so_far = false;
        pos_ += 2;
        continue;
      case '\'': {
        const auto end = s_.find('\'', pos_ + 1);
        if (end == std::string_view::npos) return f_.give_up();
        w.text.append(s_.substr(pos_ + 1, end - pos_ - 1));
        w.quoted = true;
        name_so_far = false;
        pos_ = end + 1;
        continue;
      }
      case '"':
        name_so_far = false;
        double_quoted(w);
        continue;
      case '$':
        name_so_far = false;
        dollar(w, false);
        continue;
      case '`':
        name_so_far = false;
        backquoted(w, false);
        continue;
      case '*':
      case '?':
        w.pattern = true;
        break;
      case '[':
        bracket = true;
        break;
      case ']':
        if (bracket) w.pattern = true;
        break;
      case '{':
        brace = true;
        break;
      case ',':
        if (brace) brace_list = true;
        break;
      case '.':
        if (brace && at(pos_ + 1) == '.') brace_list = true;
        break;
      case '}':
        if (brace_list) w.pattern = true;
        break;
      default:
        break;
    }
    literal(c);
  }
}

void Scanner::double_quoted(Word& w) {
  ++pos_;
  w.quoted = true;
  while (!f_.done()) {
    if (pos_ >= s_.size()) return f_.give_up();
    const char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      const char n = at(pos_ + 1);
      if (n == '\n') {
        pos_ += 2;
      } else if (n == '$' || n == '`' || n == '"' || n == '\\') {
        w.text += n;
        pos_ += 2;
      } else {
        w.text += c;
        ++pos_;
      }
    } else if (c == '$') {
      dollar(w, true);
    } else if (c == '`') {
      backquoted(w, true);
    } else {
      w.text += c;
      ++pos_;
    }
  }
}

void Scanner::dollar(Word& w, bool in_quotes) {
  const char n = at(pos_ + 1);
  if (n == '(' && at(pos_ + 2) == '(') {
    // Arithmetic: "$((" up to the "))" that closes it, holding no commands.
    int depth = 0;
    size_t i = pos_ + 2;
    for (; i < s_.size(); ++i) {
      if (s_[i] == '(') ++depth;
      if (s_[i] == ')' && --depth == 0) break;
    }
    if (i >= s_.size() || at(i + 1) != ')') return f_.give_up();
    const std::string_view body = s_.substr(pos_ + 3, i - pos_ - 3);
    if (body.find_first_of("`'\"") != std::string_view::npos ||
        body.find("$(") != std::string_view::npos) {
      return f_.give_up();
    }
    pos_ = i + 2;
    return mark_expansion(w, in_quotes);
  }
  if (n == '(') {
    pos_ += 2;
    if (depth_ + 1 > kMaxDepth) return f_.give_up();
    Scanner inner(s_, depth_ + 1, f_);
    inner.pos_ = pos_;
    inner.script(true);
    pos_ = inner.pos_;
    return mark_expansion(w, in_quotes);
  }
  if (n == '{') {
    const auto end = s_.find('}', pos_ + 2);
    if (end == std::string_view::npos) return f_.give_up();
    const std::string_view body = s_.substr(pos_ + 2, end - pos_ - 2);
    // Defaults and patterns may hold quotes and substitutions of their own.
    if (body.find_first_of("$`'\"{\\") != std::string_view::npos) return f_.give_up();
    pos_ = end + 1;
    return mark_expansion(w, in_quotes);
  }
  if (!in_quotes && (n == '\'' || n == '"')) {
    // $'...' and $"..." mean different things to different shells.
    return f_.give_up();
  }
  if (is_name_start(n)) {
    pos_ += 2;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    return mark_expansion(w, in_quotes);
  }
  if (is_digit(n) || (n != '\0' && std::string_view("@*#?-$!").find(n) != std::string_view::npos)) {
    pos_ += 2;
    return mark_expansion(w, in_quotes);
  }
  w.text += '$';
  ++pos_;
}

void Scanner::backquoted(Word& w, bool in_quotes) {
  std::string body;
  size_t i = pos_ + 1;
  for (; i < s_.size(); ++i) {
    const char c = s_[i];
    if (c == '`') break;
    if (c == '\\' && i + 1 < s_.size()) {
      const char n = s_[i + 1];
      if (n == '$' || n == '`' || n == '\\' || (in_quotes && n == '"')) {
        body += n;
      } else {
        body += c;
        body += n;
      }
      ++i;
      continue;
    }
    body += c;
  }
  if (i >= s_.size()) return f_.give_up();
  pos_ = i + 1;
  nested_script(body);
  mark_expansion(w, in_quotes);
}

void Scanner::finish(std::vector<Word>& words) {
  size_t k = 0;
  while (k < words.size() && !f_.done()) {
    const Word& w = words[k];
    if (w.quoted || w.expansion) break;
    if (w.text == "for" || w.text == "select") {
      // The loop's head: a name and the words it takes in turn.
      words.clear();
      return;
    }
    if (w.text == "case") {
      words.clear();
      return f_.give_up();
    }
    if (w.text == "function") {
      k += 2;
      continue;
    }
    if (!contains(kReserved, w.text)) break;
    ++k;
  }
  if (k < words.size()) simple(std::span<const Word>(words).subspan(k));
  words.clear();
}

void Scanner::simple(std::span<const Word> words) {
  if (f_.done()) return;
  size_t k = 0;
  while (k < words.size() && words[k].assignment) ++k;
  if (k == words.size()) return;
  const Word& w = words[k];
  const std::string_view name = base_name(w.text);
  const bool literal = name.find(kExpansion) == std::string_view::npos;
  if (w.unquoted_expansion || w.pattern || !literal) return f_.give_up();
  if (is_denied_cli_command(name) || is_destructive_but_allowed_with_approval(name)) {
    f_.program = w.text.find(kExpansion) == std::string::npos ? w.text : std::string(name);
    return;
  }
  const auto rest = words.subspan(k);
  if (contains(kHiddenScripts, name)) {
    if (rest.size() > 1) f_.give_up();
    return;
  }
  if (contains(kShells, name)) return shell(rest);
  if (name == "find") return find(rest);
  for (const auto& spec : kWrappers) {
    if (spec.name == name) return wrapper(spec, rest);
  }
}

void Scanner::wrapper(const WrapperSpec& spec, std::span<const Word> words) {
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.unquoted_expansion || w.pattern) return f_.give_up();
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    if (t == "-" && spec.dash_alone) continue;
    if (t.size() < 2 || t[0] != '-') break;
    if (t.starts_with("--")) {
      const auto eq = t.find('=');
      const std::string_view opt = t.substr(0, eq);
      if (contains(spec.long_with_value, opt)) {
        if (eq == std::string_view::npos) {
          if (++i >= words.size()) return;
          if (words[i].unquoted_expansion || words[i].pattern) return f_.give_up();
        }
      } else if (!contains(spec.long_flags, opt)) {
        return f_.give_up();
      }
      continue;
    }
    if (spec.numeric && std::ranges::all_of(t.substr(1), is_digit)) continue;
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (spec.queries.find(c) != std::string_view::npos) return;
      if (spec.flags.find(c) != std::string_view::npos) continue;
      if (spec.attached_value.find(c) != std::string_view::npos) break;
      if (spec.with_value.find(c) == std::string_view::npos) return f_.give_up();
      if (j + 1 == t.size()) {
        if (++i >= words.size()) return;
        if (words[i].unquoted_expansion || words[i].pattern) return f_.give_up();
      }
      break;
    }
  }
  for (int n = 0; n < spec.operands && i < words.size(); ++n, ++i) {
    if (words[i].unquoted_expansion || words[i].pattern) return f_.give_up();
  }
  if (i < words.size()) simple(words.subspan(i));
}

void Scanner::shell(std::span<const Word> words) {
  bool command_string = false;
  bool from_stdin = false;
  std::optional<std::string_view> inline_script;
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.unquoted_expansion || w.pattern) return f_.give_up();
    const std::string_view t = w.text;
    if (t == "--" || t == "-") {
      ++i;
      break;
    }
    if (t.size() < 2 || (t[0] != '-' && t[0] != '+')) break;
    if (t.starts_with("--")) {
      if (t == "--command") {
        command_string = true;
      } else if (t.starts_with("--command=")) {
        if (w.expansion) return f_.give_up();
        inline_script = t.substr(10);
      } else if (t == "--rcfile" || t == "--init-file" || t == "--init-command") {
        ++i;
      }
      continue;
    }
    bool takes_value = false;
    for (char c : t.substr(1)) {
      if (c == 'c') command_string = true;
      if (c == 's') from_stdin = true;
      if (c == 'o' || c == 'O') takes_value = true;
    }
    if (takes_value) ++i;
  }
  if (inline_script) return nested_script(*inline_script);
  if (command_string) {
    if (i >= words.size()) return;
    if (words[i].expansion) return f_.give_up();
    return nested_script(words[i].text);
  }
  // Without a script file operand the shell reads its script from standard input.
  if (i >= words.size() || from_stdin) return f_.give_up();
}

void Scanner::find(std::span<const Word> words) {
  for (size_t i = 1; i < words.size() && !f_.done(); ++i) {
    if (words[i].unquoted_expansion) return f_.give_up();
    if (words[i].expansion || !contains(kFindExec, words[i].text)) continue;
    size_t end = i + 1;
    while (end < words.size() && words[end].text != ";" && words[end].text != "+") ++end;
    simple(words.subspan(i + 1, end - i - 1));
    i = end;
  }
}

}  // namespace

bool is_denied_cli_command(std::string_view program) {
  return program == "dd" || program == "mkfs" || program == "reboot" || program == "shutdown";
}

bool is_destructive_but_allowed_with_approval(std::string_view program) {
  return program == "rm" || program == "rmdir";
}

std::string approval_refusal_text(std::string_view program) {
  return fmt::format("Command '{}' requires explicit approval (destructive).", program);
}

std::string approval_refusal_text(const ApprovalNeed& need) {
  if (need.program) return approval_refusal_text(*need.program);
  return "Command line cannot be checked safely; it requires explicit approval.";
}

std::optional<ApprovalNeed> approval_needed(std::string_view line) {
  Findings findings;
  Scanner(line, 0, findings).script(false);
  if (findings.program) return ApprovalNeed{std::move(findings.program)};
  if (findings.unsure) return ApprovalNeed{};
  return std::nullopt;
}

}  // namespace corvane::tools::cli
