// The reader of one shell text for the approval check: the lexer of words,
// operators and expansions, and the walk over the commands it finds.
#pragma once

#include "services/tools/approval/file_facts.hpp"
#include "services/tools/approval/verdict.hpp"
#include "services/tools/approval/words.hpp"
#include "services/tools/command_approval.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::tools::approval {

// Nesting of substitutions, `sh -c` scripts and script files followed before
// giving up.
inline constexpr int kMaxDepth = 16;
// Files read while checking one line.
inline constexpr int kMaxFilesRead = 64;

enum class Kind { kWord, kSeparator, kOpen, kClose, kRedirect, kEnd };

struct Token {
  Kind kind = Kind::kEnd;
  Word word{};
};

// A word of the line that may name a file a command creates or replaces.
struct Mention {
  // The last part of its path, expansions as "*".
  std::string glob;
  // The absolute path it names, when nothing in it is expanded.
  std::string path;
  auto operator<=>(const Mention&) const = default;
};

// A program or script judged by what was on disk when the line was checked,
// which another command of the line could change first.
struct OnDisk {
  // The word's base name, then the names along its links.
  std::vector<std::string> names;
  // Folders where a new file would take its place.
  std::vector<std::string> folders;
};

// What the check of one line found, and the facts it gathered on the way.
struct Check {
  const cli::LinePlace* place = nullptr;
  // The first program that needs approval, as written.
  std::optional<std::string> program;
  // The check could not follow the line.
  bool unsure = false;

  std::set<Mention> mentions;
  // Functions the line defines.
  std::set<std::string> functions;
  // Variables the line sets to text it does not show.
  std::set<std::string> tainted;
  // Variables read in arithmetic.
  std::set<std::string> arithmetic;
  // The line changes its working folder somewhere.
  bool changes_dir = false;
  // The line may write a file that tells a program what to run, and runs
  // such a program.
  bool writes_recipe = false;
  bool runs_recipe = false;
  std::vector<OnDisk> on_disk;
  int files_read = 0;
  std::optional<DestructiveFiles> destructive;

  bool done() const { return program || unsure; }
  void give_up() {
    if (!done()) unsure = true;
  }
};

// Reads one shell text: words and operators, with substitutions looked into as
// they are met. The first pass reads the text alone; the second (`resolve`)
// also judges what program words and script files are on disk.
class Scanner {
 public:
  Scanner(std::string_view text, int depth, Check& check, bool resolve)
      : s_(text), depth_(depth), c_(check), resolve_(resolve) {}

  // Parses commands up to the end of the text or, when `nested`, up to the
  // ")" that closes the "$(" just read.
  void script(bool nested);

 private:
  // The lexer.
  Token next();
  Token redirect();
  void read_word(Word& w);
  void double_quoted(Word& w);
  void dollar(Word& w, bool in_quotes);
  bool parameter(std::string_view body);
  void backquoted(Word& w, bool in_quotes);
  void mark_expansion(Word& w, bool in_quotes, bool opaque) {
    w.text += kExpansion;
    w.expansion = true;
    if (!in_quotes) w.unquoted_expansion = true;
    if (opaque) w.opaque = true;
  }
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  void arithmetic_command();
  void arithmetic(std::string_view body);
  void nested_script(std::string_view text);

  // The command walk.
  void give_up() { c_.give_up(); }
  void found(const Word& w) {
    if (c_.done()) return;
    c_.program =
        w.text.find(kExpansion) == std::string::npos ? w.text : std::string(base_name(w.text));
  }
  void finish(std::vector<Word>& words);
  void loop_head(std::span<const Word> words);
  void simple(std::span<const Word> words);
  void assignment(const Word& w);
  void set_variable(const Word& w, bool declares);
  void apply(const Verdict& verdict);
  void mention(const Word& w, size_t from = 0);

  // What is on disk; second pass only.
  bool on_disk(const Word& w, std::vector<std::string>& classes);
  std::optional<std::filesystem::path> literal_path(const Word& w);
  std::optional<Located> search(std::string_view name, bool executable);
  bool same_as_destructive(const std::filesystem::path& file);
  void record(const Located& found);
  void executable_text(const Word& w, const Located& found);
  void script_file(const std::filesystem::path& file);
  void script_operand(const Word& w, bool path_first);
  std::optional<std::string> data_file(const Word& w);
  void code_file(const Word& w, CodeJudge judge);
  void program_file(const Word& w);

  std::string_view s_;
  size_t pos_ = 0;
  int depth_;
  Check& c_;
  bool resolve_;
  // Where `(( ))` commands stand: a word there that names no program is
  // taken as arithmetic.
  std::vector<std::pair<size_t, size_t>> arithmetic_spans_;
  // The command gets more words than the line shows (from xargs).
  bool open_tail_ = false;
};

// Once the whole line is read: arithmetic must not read values the line
// does not show, and no file judged from disk may be one the line names.
void final_checks(Check& c, bool on_disk);

}  // namespace corvane::tools::approval
