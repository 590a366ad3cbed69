// A program check's answer: the steps the command walk takes for one command,
// in order. The first step that decides the line ends the walk.
#pragma once

#include "services/tools/approval/words.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::approval {

// Whose text a program reads from a file the line names.
enum class CodeJudge { kNone, kAwk, kSed };

struct Step {
  enum class Kind {
    // The command runs the destructive program `word`.
    kFound,
    // The command cannot be checked.
    kUnsure,
    // ... once its words are judged by what is on disk.
    kUnsureOnDisk,
    // `word` (from its `from`-th byte) may name a file the command creates.
    kMention,
    // `text` runs as shell code.
    kScript,
    // `words` run as a command; with `flag`, they get more words than the
    // line shows.
    kCommand,
    // `text` is evaluated as arithmetic.
    kArithmetic,
    // `word` names a variable the command sets: with `flag`, as NAME=value
    // of a declaring builtin.
    kSetVariable,
    // The variable `text` gets a value the line does not show.
    kTaint,
    // The command runs in another folder.
    kChangesDir,
    // The command may write a file that tells a program what to run, or runs
    // such a program.
    kWritesRecipe,
    kRunsRecipe,
    // The shell runs the script file `word`: with `flag`, found on PATH
    // first, as `.` does.
    kScriptFile,
    // An interpreter runs the program file `word`.
    kProgramFile,
    // Python runs the module `text`.
    kModule,
    // The program reads its code from the file `word`, judged by `judge`.
    kCodeFile,
  };
  Kind kind;
  const Word* word = nullptr;
  size_t from = 0;
  bool flag = false;
  std::string text{};
  std::vector<Word> words{};
  CodeJudge judge = CodeJudge::kNone;
};

// The steps of one command. A step that decides (kFound, kUnsure) is the
// last one a check adds.
class Verdict {
 public:
  explicit Verdict(size_t expected_steps = 0) { steps_.reserve(expected_steps); }
  const std::vector<Step>& steps() const { return steps_; }

  void found(const Word& w) { add({.kind = Step::Kind::kFound, .word = &w}); }
  void unsure() { add({.kind = Step::Kind::kUnsure}); }
  void unsure_on_disk() { add({.kind = Step::Kind::kUnsureOnDisk}); }
  void mention(const Word& w, size_t from = 0) {
    add({.kind = Step::Kind::kMention, .word = &w, .from = from});
  }
  void mentions(std::span<const Word> words) {
    for (const auto& w : words) mention(w);
  }
  void script(std::string_view text) {
    add({.kind = Step::Kind::kScript, .text = std::string(text)});
  }
  void command(std::vector<Word> words, bool open_tail) {
    add({.kind = Step::Kind::kCommand, .flag = open_tail, .words = std::move(words)});
  }
  void arithmetic(std::string text) {
    add({.kind = Step::Kind::kArithmetic, .text = std::move(text)});
  }
  void set_variable(const Word& w, bool declares) {
    add({.kind = Step::Kind::kSetVariable, .word = &w, .flag = declares});
  }
  void taint(std::string_view name) {
    add({.kind = Step::Kind::kTaint, .text = std::string(name)});
  }
  void changes_dir() { add({.kind = Step::Kind::kChangesDir}); }
  void writes_recipe() { add({.kind = Step::Kind::kWritesRecipe}); }
  void runs_recipe() { add({.kind = Step::Kind::kRunsRecipe}); }
  void script_file(const Word& w, bool path_first) {
    add({.kind = Step::Kind::kScriptFile, .word = &w, .flag = path_first});
  }
  void program_file(const Word& w) { add({.kind = Step::Kind::kProgramFile, .word = &w}); }
  void module(std::string name) { add({.kind = Step::Kind::kModule, .text = std::move(name)}); }
  void code_file(Word w, CodeJudge judge) {
    add({.kind = Step::Kind::kCodeFile, .words = {std::move(w)}, .judge = judge});
  }

 private:
  void add(Step step) { steps_.push_back(std::move(step)); }
  std::vector<Step> steps_;
};

// Walks the options of a command's words, from the word after the program.
class OptionCursor {
 public:
  explicit OptionCursor(std::span<const Word> words, size_t from = 1) : words_(words), i_(from) {}

  bool more() const { return i_ < words_.size(); }
  const Word& word() const { return words_[i_]; }
  std::string_view text() const { return words_[i_].text; }
  size_t index() const { return i_; }
  void next() { ++i_; }
  // "--": the options end; the cursor stands after it.
  bool ends_options() {
    if (text() != "--") return false;
    ++i_;
    return true;
  }
  // The word starts with one of `leaders` and is more than that.
  bool is_option(std::string_view leaders = "-") const {
    const auto t = text();
    return t.size() >= 2 && leaders.find(t[0]) != std::string_view::npos;
  }
  // Stands on an option: false at the end of the words, at "--" (which it
  // steps over) and at the first word that is no option.
  bool option() {
    if (!more() || ends_options()) return false;
    return is_option();
  }
  bool is_long() const { return text().starts_with("--"); }
  // A long option's name: the text before its "=".
  std::string_view name() const { return text().substr(0, text().find('=')); }
  // The word after the current one, as the current option's value; the
  // cursor stands on it. Null at the end.
  const Word* value() { return ++i_ < words_.size() ? &words_[i_] : nullptr; }
  // The words from the current one on, and after it.
  std::span<const Word> rest() const { return words_.subspan(std::min(i_, words_.size())); }
  std::span<const Word> after() const { return words_.subspan(std::min(i_ + 1, words_.size())); }

 private:
  std::span<const Word> words_;
  size_t i_;
};

}  // namespace corvane::tools::approval
