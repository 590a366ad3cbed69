// The command walk of the approval check: the simple commands of a shell
// text, their assignments and programs, and the steps their checks answer.
#include "services/tools/approval/scanner.hpp"

#include "services/tools/approval/inline_code.hpp"
#include "services/tools/approval/program_checks.hpp"
#include "services/tools/approval/program_rules.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace corvane::tools::approval {

namespace fs = std::filesystem;

// With `nested` set the text must end at an unmatched ")"; otherwise it must end at kEnd with each
// "(" closed. The other ending gives up. Words are gathered until a separator, a ")" or the end,
// and finish judges them as one command.
void Scanner::script(bool nested) {
  if (depth_ > kMaxDepth) return give_up();
  std::vector<Word> words;
  int parens = 0;
  bool want_target = false;
  while (!c_.done()) {
    Token t = next();
    if (c_.done()) return;
    if (want_target && t.kind != Kind::kWord) return give_up();
    switch (t.kind) {
      case Kind::kWord:
        // A redirection may stand between arguments, so its target stays out of `words`: `cat >
        // out in` is judged as `cat in`.
        if (want_target) {
          // A redirection's target; substitutions in it were looked into.
          want_target = false;
          mention(t.word);
          if (names_recipe(t.word)) c_.writes_recipe = true;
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
          if (words.size() != 1 || next().kind != Kind::kClose) return give_up();
          // on_disk accepts a later call of this name even when PATH holds no such file. Clearing
          // `words` keeps the name itself from being judged as a program.
          c_.functions.insert(words[0].text);
          words.clear();
          break;
        }
        if (at(pos_) == '(') arithmetic_command();
        ++parens;
        break;
      case Kind::kClose:
        // The last command before ")" has no separator of its own, as `b` in `(a; b)`, so it is
        // judged here, before a nested text returns.
        finish(words);
        if (parens == 0) {
          if (!nested) give_up();
          return;
        }
        --parens;
        break;
      case Kind::kEnd:
        finish(words);
        if (nested || parens > 0) give_up();
        return;
    }
  }
}

// Strips leading reserved words and hands the rest to simple. `words` is empty again on return,
// whichever way it ends, so the next command starts afresh.
void Scanner::finish(std::vector<Word>& words) {
  size_t k = 0;
  while (k < words.size() && !c_.done()) {
    const Word& w = words[k];
    if (w.quoted || w.expansion) break;
    if (w.text == "for" || w.text == "select") {
      loop_head(std::span<const Word>(words).subspan(k + 1));
      words.clear();
      return;
    }
    // A pattern of `case` usually ends in a ")" without a "(", which script would take for the end
    // of a group.
    if (w.text == "case") {
      words.clear();
      return give_up();
    }
    if (w.text == "function") {
      if (k + 1 < words.size()) c_.functions.insert(words[k + 1].text);
      k += 2;
      continue;
    }
    if (!is_reserved_word(w.text)) break;
    ++k;
  }
  // `k` equals the size after reserved words alone and passes it when "function" is the last word;
  // neither leaves a command to judge.
  if (k < words.size()) simple(std::span<const Word>(words).subspan(k));
  words.clear();
}

// "NAME in WORDS": NAME takes each word in turn; file names from a pattern
// or expanded text are values the line does not show.
void Scanner::loop_head(std::span<const Word> words) {
  if (words.empty()) return;
  const Word& name = words[0];
  if (!is_name(name.text) || is_risky_variable(name.text)) return give_up();
  // Without "in" the loop runs over the positional parameters. `for x in 1 2` leaves x untainted,
  // while `for f in *.txt` taints f.
  bool shown = words.size() > 1 && words[1].text == "in";
  for (const auto& w : words.subspan(std::min<size_t>(2, words.size()))) {
    mention(w);
    if (w.opaque || w.pattern || w.text.find('[') != std::string::npos) shown = false;
  }
  if (!shown) c_.tainted.insert(name.text);
}

void Scanner::assignment(const Word& w) {
  const auto eq = w.text.find('=');
  std::string_view name = std::string_view(w.text).substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (is_risky_variable(name)) return give_up();
  // Arithmetic evaluates a variable's text as an expression, and an array subscript in it can run
  // a command substitution, so a "[" in the value taints the name too.
  if (w.opaque || w.text.find('[', eq) != std::string::npos) c_.tainted.insert(std::string(name));
  mention(w, eq + 1);
}

// A variable named by a builtin's argument: NAME, or NAME=value for the
// declaring ones.
void Scanner::set_variable(const Word& w, bool declares) {
  // A builtin that does not declare takes a bare name, so "=" is not split off and `x=1` fails
  // is_name.
  const auto eq = declares ? w.text.find('=') : std::string::npos;
  std::string_view name = std::string_view(w.text).substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (!is_name(name) || is_risky_variable(name)) return give_up();
  if (!declares ||
      (eq != std::string::npos && (w.opaque || w.text.find('[', eq) != std::string::npos))) {
    c_.tainted.insert(std::string(name));
  }
}

void Scanner::simple(std::span<const Word> words) {
  if (c_.done()) return;
  size_t k = 0;
  for (; k < words.size() && words[k].assignment; ++k) {
    assignment(words[k]);
    if (c_.done()) return;
  }
  if (k == words.size()) return;
  const Word& w = words[k];
  const auto cmd = words.subspan(k);
  const std::string_view name = base_name(w.text);
  // The program must be one fixed name to be judged; zsh also replaces a word such as "=ls" by the
  // path of ls.
  if (w.unquoted_expansion || w.pattern || name.find(kExpansion) != std::string_view::npos ||
      name.empty() || w.text.starts_with('=')) {
    return give_up();
  }
  if (is_destructive_program(name)) return found(w);
  // The first pass goes by the typed name. The second goes by on_disk, which can answer two
  // classes for a builtin that also has a file on PATH, and the command has to pass under both.
  if (!resolve_) return apply(check_command(class_of(name), cmd, open_tail_));
  std::vector<std::string> classes;
  if (!on_disk(w, classes)) return;
  for (const auto& cls : classes) {
    apply(check_command(cls, cmd, open_tail_));
    if (c_.done()) return;
  }
}

// Steps run in the order given, and it matters: after kChangesDir, literal_path can no longer
// place a relative name.
void Scanner::apply(const Verdict& verdict) {
  for (const auto& step : verdict.steps()) {
    if (c_.done()) return;
    switch (step.kind) {
      case Step::Kind::kFound:
        found(*step.word);
        break;
      case Step::Kind::kUnsure:
        give_up();
        break;
      case Step::Kind::kUnsureOnDisk:
        if (resolve_) give_up();
        break;
      case Step::Kind::kMention:
        mention(*step.word, step.from);
        break;
      case Step::Kind::kScript:
        nested_script(step.text);
        break;
      case Step::Kind::kCommand: {
        // The flag holds for the inner command only; later steps of this verdict see the outer
        // value again.
        const bool saved = open_tail_;
        open_tail_ = step.flag;
        simple(step.words);
        open_tail_ = saved;
        break;
      }
      case Step::Kind::kArithmetic:
        arithmetic(step.text);
        break;
      case Step::Kind::kSetVariable:
        set_variable(*step.word, step.flag);
        break;
      case Step::Kind::kTaint:
        c_.tainted.insert(step.text);
        break;
      case Step::Kind::kChangesDir:
        c_.changes_dir = true;
        break;
      case Step::Kind::kWritesRecipe:
        c_.writes_recipe = true;
        break;
      case Step::Kind::kRunsRecipe:
        c_.runs_recipe = true;
        break;
      case Step::Kind::kScriptFile:
        if (resolve_) script_operand(*step.word, step.flag);
        break;
      case Step::Kind::kProgramFile:
        if (resolve_) program_file(*step.word);
        break;
      case Step::Kind::kModule:
        // `tool` may be a package folder or the file tool.py, so both names are kept for
        // final_checks.
        if (resolve_) c_.on_disk.push_back({{step.text, step.text + ".py"}, {}});
        break;
      case Step::Kind::kCodeFile:
        if (resolve_) code_file(step.words.front(), step.judge);
        break;
    }
  }
}

void Scanner::mention(const Word& w, size_t from) {
  if (from > w.text.size()) return;
  std::string glob;
  // "a$X.py" becomes "a*.py", which matches whatever file the word could turn out to name.
  for (char c : std::string_view(w.text).substr(from)) glob += c == kExpansion ? '*' : c;
  std::string path;
  if (resolve_ && !w.expansion && !w.pattern && !glob.empty()) {
    fs::path p = glob;
    if (from == 0 && w.tilde && (glob == "~" || glob.starts_with("~/"))) {
      if (!c_.place->home.empty())
        p = fs::path(c_.place->home) / glob.substr(std::min<size_t>(2, glob.size()));
    } else if (p.is_relative()) {
      p = c_.place->cwd / p;
    }
    if (p.is_absolute()) path = folder_text(p);
  }
  auto base = [](const std::string& text) {
    std::string b(base_name(text));
    return b.find_first_not_of('*') == std::string::npos ? std::string() : b;
  };
  std::string name = base(glob);
  if (!name.empty() || !path.empty()) c_.mentions.insert({std::move(name), std::move(path)});
  // "--output=FILE" and the like.
  if (const auto eq = glob.find('='); eq != std::string::npos) {
    std::string after = base(glob.substr(eq + 1));
    if (!after.empty()) c_.mentions.insert({std::move(after), {}});
  }
}

// Once the whole line is read: arithmetic must not read values the line
// does not show, and no file judged from disk may be one the line names.
void final_checks(Check& c, bool on_disk) {
  if (c.done()) return;
  // The flags keep no order, so running first and writing later gives up too.
  if (c.writes_recipe && c.runs_recipe) return c.give_up();
  for (const auto& name : c.arithmetic) {
    if (c.tainted.contains(name)) return c.give_up();
  }
  if (!on_disk) return;
  for (const auto& judged : c.on_disk) {
    for (const auto& m : c.mentions) {
      const bool named =
          !m.glob.empty() && std::ranges::any_of(judged.names, [&](const std::string& n) {
            return ::fnmatch(m.glob.c_str(), n.c_str(), 0) == 0;
          });
      // Both sides come from folder_text, so equal texts are enough: `cp x /opt/bin` meets a
      // replaceable program in /opt/bin.
      const bool folder =
          !m.path.empty() && std::ranges::find(judged.folders, m.path) != judged.folders.end();
      if (named || folder) return c.give_up();
    }
  }
}

}  // namespace corvane::tools::approval
