// The checks of awk, sed, Python and the other interpreters that take code
// on the command line.
#include "services/tools/approval/interpreter_checks.hpp"

#include "services/tools/approval/inline_code.hpp"

#include <string>
#include <vector>

namespace corvane::tools::approval {

namespace {

using Words = std::span<const Word>;

// The code of awk or sed: given on the line (`texts`) or read from files,
// judged once the options are read (unless they sandbox the program).
struct Code {
  // These views point into the words under check, so a Code must not outlive them.
  std::vector<std::string_view> texts;
  std::vector<Word> files;
  // Set by either method below; while it is false the awk and sed checks take the first operand as
  // the program.
  bool given = false;
  bool sandbox = false;

  // Copies the word so that its flags, such as an expansion, stay with the name; only the text is
  // replaced, so "-fprog.awk" is stored as "prog.awk".
  void file(const Word& w, std::string_view name) {
    given = true;
    Word named = w;
    named.text = name;
    files.push_back(std::move(named));
  }
  void text(std::string_view t) {
    given = true;
    texts.push_back(t);
  }
  // Call it once, after the last option: it moves the files out, and a sandbox option may follow
  // the code it covers. Sandboxed files are still passed on, with kNone as their judge, while
  // sandboxed texts are skipped. The first text that fails ends the check.
  void judge(Verdict& v, CodeJudge judge, bool (*safe)(std::string_view)) {
    for (auto& f : files) v.code_file(std::move(f), sandbox ? CodeJudge::kNone : judge);
    if (sandbox) return;
    for (const auto t : texts) {
      if (!safe(t)) return v.unsure();
    }
  }
};

}  // namespace

void check_awk(Verdict& v, Words words) {
  Code code;
  OptionCursor o(words);
  for (; o.option(); o.next()) {
    const Word& w = o.word();
    const std::string_view t = w.text;
    // An expanded word could turn into any option, so matching its text would prove nothing.
    if (w.expansion) return v.unsure();
    if (t == "--sandbox" || t == "-S") {
      code.sandbox = true;
    } else if (is_awk_code_file_option(t)) {
      const Word* file = o.value();
      if (!file) return v.unsure();
      code.file(*file, file->text);
    } else if (t.starts_with("--file=") || t.starts_with("--exec=") || t.starts_with("-f")) {
      // The name starts after the two characters of "-f" or after the "=", so "--file=a.awk" gives
      // "a.awk".
      code.file(w, t.substr(t.starts_with("-f") ? 2 : t.find('=') + 1));
    } else if (t == "-e" || t == "--source") {
      const Word* text = o.value();
      if (!text) return v.unsure();
      code.text(text->text);
    } else if (t.starts_with("--source=")) {
      code.text(t.substr(9));
    } else if (t == "-F" || t == "-v" || t == "--field-separator" || t == "--assign") {
      // Steps over the separator or assignment, which would otherwise be read as an option or as
      // the program.
      o.next();
    } else if (t.starts_with("-F") || t.starts_with("-v") || t.starts_with("--field-separator=") ||
               t.starts_with("--assign=")) {
      continue;
    } else if (contains(" --posix --traditional --lint --version --help --characters-as-bytes "
                        "--re-interval --non-decimal-data --optimize --no-optimize ",
                        o.name())) {
      continue;
    } else if (!is_cluster(t) ||
               t.find_first_not_of("bcCdDghLMnNoOpPrstV", 1) != std::string_view::npos) {
      // -i and -l load code, -W has options of its own; anything else is unknown.
      return v.unsure();
    }
  }
  // With no code option the first operand is the program: in "awk '{print $1}' data" the quoted
  // word is judged and "data" is left for the mentions below.
  if (!code.given) {
    if (!o.more()) return v.unsure();
    code.text(o.text());
    o.next();
  }
  v.mentions(o.rest());
  code.judge(v, CodeJudge::kAwk, awk_program_is_safe);
}

void check_sed(Verdict& v, Words words) {
  Code code;
  OptionCursor o(words);
  for (; o.option(); o.next()) {
    const Word& w = o.word();
    const std::string_view t = w.text;
    if (w.expansion) return v.unsure();
    if (o.is_long()) {
      const std::string_view opt = o.name();
      // The name stops before "=", so a longer word carries its value: "--expression=p" has 14
      // characters against 12, and the value starts at 13.
      const bool attached = opt.size() < t.size();
      if (opt == "--expression" || is_sed_code_file_option(opt)) {
        const Word* value = attached ? &w : o.value();
        if (!value || value->expansion) return v.unsure();
        const std::string_view text =
            attached ? t.substr(opt.size() + 1) : std::string_view(value->text);
        if (opt != "--expression") {
          code.file(*value, text);
        } else {
          code.text(text);
        }
      } else if (opt == "--line-length" && !attached) {
        o.next();
      } else if (opt == "--sandbox") {
        code.sandbox = true;
      } else if (!contains(" --in-place --line-length --quiet --silent --regexp-extended "
                           "--separate --null-data --zero-terminated --unbuffered --posix "
                           "--debug --follow-symlinks --binary --help --version ",
                           opt)) {
        return v.unsure();
      }
      continue;
    }
    // Letters are read one by one until one takes a value. In "-nep" the n is a plain flag and e
    // takes the rest, "p"; in "-ne" the e ends the word and takes the next one.
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (std::string_view("nrEsuzb").find(c) != std::string_view::npos) continue;
      if (c == 'i') break;  // the in-place suffix is the rest of the word
      if (c != 'e' && c != 'f' && c != 'l') return v.unsure();
      // For "l" the value is fetched just to move past it, so that "72" in "-l 72" is not taken
      // for the script.
      const Word* value = j + 1 < t.size() ? &w : o.value();
      if (!value) return v.unsure();
      const std::string_view text =
          j + 1 < t.size() ? t.substr(j + 1) : std::string_view(value->text);
      // Script text must be fully known to be judged, whereas a file word is handed on with its
      // expansion flags.
      if (c == 'e') {
        if (value->expansion) return v.unsure();
        code.text(text);
      } else if (c == 'f') {
        code.file(*value, text);
      }
      break;
    }
  }
  if (!code.given) {
    if (!o.more() || o.word().expansion) return v.unsure();
    code.text(o.text());
    o.next();
  }
  v.mentions(o.rest());
  code.judge(v, CodeJudge::kSed, sed_script_is_safe);
}

// Walks the options until one decides: code, a module, a script file or standard input. Options
// that are not known give unsure, because they might change what runs.
void check_python(Verdict& v, Words words) {
  bool info = false;
  OptionCursor o(words);
  for (; o.more(); o.next()) {
    const Word& w = o.word();
    const std::string_view t = w.text;
    if (o.ends_options()) break;
    // "-" reads the program from standard input.
    if (t == "-") return v.unsure();
    if (!o.is_option()) break;
    if (w.expansion) return v.unsure();
    if (o.is_long()) {
      if (contains(python_spec().info, t)) {
        info = true;
      } else if (t == "--check-hash-based-pycs") {
        o.next();
      } else {
        return v.unsure();
      }
      continue;
    }
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (c == 'c' || c == 'm') {
        // The code, or a module whose arguments the rest are.
        const Word* value = j + 1 < t.size() ? &w : o.value();
        // "-cprint(1)" yields "print(1)", while a bare "-c" yields the next word, or empty text if
        // there is none, which the test below rejects for code.
        const std::string_view text = j + 1 < t.size() ? t.substr(j + 1)
                                      : value          ? value->text
                                                       : std::string_view();
        if (c == 'c') {
          if (!value || value->expansion || !python_code_is_safe(text)) return v.unsure();
        } else {
          // One the line writes into the working folder would be found first.
          v.module(std::string(text));
        }
        // What follows belongs to the code or module as its arguments, so it must not be parsed as
        // Python options.
        return v.mentions(o.after());
      }
      // Reads standard input as code once the script ends.
      if (c == 'i') return v.unsure();
      // The scan goes on after these letters, so a "c" later in the same word is still judged.
      if (c == 'V' || c == 'h' || c == '?') {
        info = true;
        continue;
      }
      if (python_spec().value_letters.find(c) != std::string_view::npos) {
        // At the end of the word the value is the next word, which is skipped; otherwise the rest
        // of this word is the value and its letters must not be read as flags.
        if (j + 1 == t.size()) o.next();
        break;
      }
      if (std::string_view("bBdEIOPqRsSuvx").find(c) == std::string_view::npos) {
        return v.unsure();
      }
    }
  }
  if (!o.more()) {
    // With no script the program would come from standard input, unless an option such as
    // "--version" just prints information.
    if (!info) v.unsure();
    return;
  }
  v.mentions(o.after());
  v.program_file(o.word());
}

void check_inline_code(Verdict& v, const InlineSpec& spec, Words words) {
  OptionCursor o(words);
  for (; o.more(); o.next()) {
    const Word& w = o.word();
    const std::string_view t = w.text;
    if (o.ends_options()) break;
    if (t == "-") return v.unsure();
    if (!o.is_option()) break;
    if (w.expansion) return v.unsure();
    if (contains(spec.info, t)) return v.mentions(words.subspan(1));
    if (o.is_long()) {
      if (contains(spec.long_code, o.name()) || is_any_long_code(o.name())) return v.unsure();
      continue;
    }
    // The search covers the whole word after the dash, so with "e" as a code letter "-we" is
    // refused, and so is a word whose attached value merely contains an "e".
    if (!spec.code_letters.empty() &&
        t.find_first_of(spec.code_letters, 1) != std::string_view::npos) {
      return v.unsure();
    }
    // Just a lone letter, as in "-I lib", takes the next word; skipping it keeps "lib" from being
    // taken for the script file.
    if (t.size() == 2 && spec.value_letters.find(t[1]) != std::string_view::npos) o.next();
  }
  // Without a script file the program comes from standard input.
  if (!o.more()) return v.unsure();
  v.mentions(o.after());
  v.program_file(o.word());
}

}  // namespace corvane::tools::approval
