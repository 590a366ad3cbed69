// The checks of wrappers, shells, find, builtins, interpreters, git and the
// programs judged by their arguments.
#include "services/tools/approval/program_checks.hpp"

#include "services/tools/approval/interpreter_checks.hpp"
#include "services/tools/approval/program_rules.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tools::approval {

namespace {

using Words = std::span<const Word>;

bool hidden(const Word& w) {
  return w.unquoted_expansion || w.pattern;
}

// A wrapper is judged only when the line shows all its words, so a missing
// option value or program leaves nothing to run.
void wrapper(Verdict& v, const WrapperSpec& spec, Words words) {
  std::optional<std::string> replace;  // xargs's replace text
  const bool xargs = spec.name == "xargs";
  OptionCursor o(words);
  // The option's value, the next word: false when the check is decided or
  // the words end.
  auto value = [&] {
    const Word* w = o.value();
    if (!w) return false;
    if (hidden(*w)) {
      v.unsure();
      return false;
    }
    v.mention(*w);
    return true;
  };
  for (; o.more(); o.next()) {
    const Word& w = o.word();
    if (hidden(w)) return v.unsure();
    const std::string_view t = w.text;
    if (o.ends_options()) break;
    if (t == "-" && spec.dash_alone) continue;
    if (!o.is_option()) break;
    v.mention(w);
    if (o.is_long()) {
      const auto eq = t.find('=');
      const std::string_view opt = o.name();
      if (contains(spec.long_queries, opt) || opt == "--version" || opt == "--help") return;
      if (contains(spec.long_chdir, opt)) v.changes_dir();
      if (xargs && opt == "--replace") {
        replace = eq == std::string_view::npos ? "{}" : std::string(t.substr(eq + 1));
      }
      if (contains(spec.long_with_value, opt) || contains(spec.long_chdir, opt)) {
        if (eq == std::string_view::npos && !value()) return;
      } else if (!contains(spec.long_flags, opt)) {
        return v.unsure();
      }
      continue;
    }
    if (spec.numeric && all_digits(t.substr(1))) continue;
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (spec.queries.find(c) != std::string_view::npos) return;
      if (spec.flags.find(c) != std::string_view::npos) continue;
      if (spec.attached_value.find(c) != std::string_view::npos) {
        if (xargs && c == 'i') replace = j + 1 < t.size() ? std::string(t.substr(j + 1)) : "{}";
        break;
      }
      const bool chdir = spec.chdir.find(c) != std::string_view::npos;
      if (chdir) v.changes_dir();
      if (!chdir && spec.with_value.find(c) == std::string_view::npos) return v.unsure();
      if (j + 1 == t.size()) {
        if (!value()) return;
        if (xargs && c == 'I') replace = o.text();
      } else if (xargs && c == 'I') {
        replace = std::string(t.substr(j + 1));
      }
      break;
    }
  }
  if (spec.assignments) {
    // Any word holding "=" sets a variable, quoted or not, whatever its name.
    for (; o.more() && o.text().find('=') != std::string_view::npos; o.next()) {
      const Word& w = o.word();
      const auto eq = w.text.find('=');
      const std::string_view name = std::string_view(w.text).substr(0, eq);
      if (name.find(kExpansion) != std::string_view::npos || w.pattern || is_risky_variable(name)) {
        return v.unsure();
      }
      if (w.opaque || w.text.find('[', eq) != std::string::npos) v.taint(name);
      v.mention(w, eq + 1);
    }
  }
  for (int n = 0; n < spec.operands && o.more(); ++n, o.next()) {
    if (spec.optional_operand && !all_digits(o.text())) break;
    if (hidden(o.word())) return v.unsure();
    v.mention(o.word());
  }
  if (spec.command_after_operand && o.more() && (o.text() == "-c" || o.text() == "--command")) {
    const Word* script = o.value();
    if (!script || script->expansion) return v.unsure();
    v.script(script->text);
    return v.mentions(o.after());
  }
  if (!o.more()) return;
  // The program is found under another root.
  if (spec.name == "chroot") v.unsure_on_disk();
  std::vector<Word> inner(o.rest().begin(), o.rest().end());
  if (!xargs) return v.command(std::move(inner), false);
  // The command xargs runs gets words from standard input at the end, or in
  // place of the replace text.
  if (replace && !replace->empty()) {
    for (auto& w : inner) {
      if (w.text.find(*replace) == std::string::npos) continue;
      w.expansion = w.unquoted_expansion = w.opaque = true;
    }
  }
  v.command(std::move(inner), true);
}

void shell(Verdict& v, Words words) {
  bool command_string = false;
  bool from_stdin = false;
  std::optional<std::string_view> inline_script;
  OptionCursor o(words);
  for (; o.more(); o.next()) {
    const Word& w = o.word();
    if (hidden(w)) return v.unsure();
    const std::string_view t = w.text;
    if (t == "-") {
      o.next();
      break;
    }
    if (o.ends_options()) break;
    if (!o.is_option("-+")) break;
    if (o.is_long()) {
      if (t == "--command") {
        command_string = true;
      } else if (t.starts_with("--command=")) {
        if (w.expansion) return v.unsure();
        inline_script = t.substr(10);
      } else if (t == "--rcfile" || t == "--init-file") {
        // Start-up files the check does not read.
        return v.unsure();
      } else if (t == "--init-command") {
        o.next();
      }
      continue;
    }
    bool takes_value = false;
    for (char c : t.substr(1)) {
      if (c == 'c') command_string = true;
      if (c == 's') from_stdin = true;
      if (c == 'o' || c == 'O') takes_value = true;
    }
    if (takes_value) o.next();
  }
  if (inline_script) return v.script(*inline_script);
  if (command_string) {
    if (!o.more() || o.word().expansion) return v.unsure();
    v.script(o.text());
    return v.mentions(o.after());
  }
  // Without a script file operand the shell reads its script from standard input.
  if (!o.more() || from_stdin) return v.unsure();
  v.mentions(o.after());
  v.script_file(o.word(), false);
}

void find(Verdict& v, Words words) {
  for (size_t i = 1; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.unquoted_expansion) return v.unsure();
    if (!w.expansion && w.text == "-delete") return v.found(words[0]);
    if (w.expansion || !is_find_exec(w.text)) {
      v.mention(w);
      continue;
    }
    size_t end = i + 1;
    while (end < words.size() && words[end].text != ";" && words[end].text != "+") ++end;
    if (end >= words.size()) return v.unsure();
    // "{}" stands for each file name found.
    std::vector<Word> inner(words.begin() + static_cast<ptrdiff_t>(i) + 1,
                            words.begin() + static_cast<ptrdiff_t>(end));
    for (auto& part : inner) {
      if (part.text.find("{}") != std::string::npos) {
        part.expansion = part.unquoted_expansion = part.opaque = true;
      }
    }
    v.command(std::move(inner), false);
    i = end;
  }
}

// ". FILE" and "source FILE": the shell runs the file's text.
void source(Verdict& v, Words words) {
  if (words.size() < 2) return;
  v.mentions(words.subspan(2));
  v.script_file(words[1], true);
}

void variables(Verdict& v, std::string_view cls, Words words) {
  const bool declares = contains(" export readonly declare typeset local ", cls);
  const bool reads = cls == "read";
  const bool maps = cls == "mapfile" || cls == "readarray";
  if (cls == "getopts") {
    // The option letters, then the one name set.
    if (words.size() > 2) v.set_variable(words[2], false);
    return v.mentions(words.subspan(1));
  }
  for (OptionCursor o(words); o.more(); o.next()) {
    const Word& w = o.word();
    const std::string_view t = w.text;
    if (!o.is_option("-+") || w.expansion) {
      if (cls == "printf" || cls == "wait") return v.mentions(o.rest());
      v.set_variable(w, declares);
      continue;
    }
    if (t == "--") continue;
    // A name reference, or integer variables whose values are evaluated as
    // arithmetic when set.
    if (declares && t.find_first_of("ni", 1) != std::string_view::npos) return v.unsure();
    // mapfile's callback runs a command.
    if (maps && t.find('C') != std::string_view::npos) return v.unsure();
    const bool names_next =
        (cls == "printf" && t == "-v") || (reads && t == "-a") || (cls == "wait" && t == "-p");
    if (names_next) {
      const Word* name = o.value();
      if (!name) return;
      v.set_variable(*name, false);
    } else if (t.size() == 2 &&
               ((reads && std::string_view("dinNptu").find(t[1]) != std::string_view::npos) ||
                (maps && std::string_view("dnOsuc").find(t[1]) != std::string_view::npos))) {
      o.next();
    }
  }
}

// The text of a word as arithmetic reads it: its quotes removed.
std::string unquoted(const Word& w) {
  std::string body(w.raw);
  std::erase_if(body, [](char c) { return c == '\'' || c == '"'; });
  return body;
}

void builtin_rules(Verdict& v, std::string_view cls, Words words) {
  const auto args = words.subspan(1);
  auto any_cluster = [&](std::string_view letters) {
    return std::ranges::any_of(args, [&](const Word& w) { return cluster_has(w.text, letters); });
  };
  if (cls == "cd" || cls == "pushd" || cls == "popd" || cls == "chdir") {
    v.changes_dir();
  } else if (cls == "let") {
    for (const auto& w : args) v.arithmetic(unquoted(w));
  } else if (cls == "hash") {
    // "hash -p FILE NAME" makes NAME run FILE.
    if (any_cluster("p")) return v.unsure();
  } else if (cls == "enable") {
    // "enable -f" loads a builtin from a shared library.
    if (any_cluster("f")) return v.unsure();
  } else if (cls == "complete" || cls == "compgen" || cls == "compopt") {
    if (any_cluster("CF")) return v.unsure();
  } else if (cls == "bind") {
    if (any_cluster("x")) return v.unsure();
  } else {
    // test, [ and [[: "-v NAME" evaluates a subscript of NAME; [['s numeric
    // comparisons evaluate their operands as arithmetic.
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string_view t = args[i].text;
      if (t == "-v" && i + 1 < args.size() &&
          (args[i + 1].expansion || args[i + 1].text.find('[') != std::string::npos)) {
        return v.unsure();
      }
      if (cls == "[[" && contains(" -eq -ne -lt -le -gt -ge ", t)) {
        for (const size_t j : {i - 1, i + 1}) {
          if (j < args.size()) v.arithmetic(unquoted(args[j]));
        }
      }
    }
    return;
  }
  v.mentions(args);
}

// Reading configuration is fine; setting it may define aliases, pagers and
// hooks that later runs start.
void git_config(Verdict& v, Words words) {
  int positional = 0;
  bool reading = false;
  for (OptionCursor o(words, 0); o.more(); o.next()) {
    const std::string_view t = o.text();
    if (o.word().expansion) return v.unsure();
    if (o.index() == 0 && is_git_config_reading(t)) return;
    if (o.index() == 0 && is_git_config_writing(t)) return v.unsure();
    if (is_git_config_value_option(t)) {
      o.next();
      continue;
    }
    if (t.starts_with("--get") || t == "-l" || t == "--list") {
      reading = true;
    } else if (is_git_config_writing(t)) {
      return v.unsure();
    } else if (!t.starts_with('-')) {
      ++positional;
    }
  }
  if (!reading && positional >= 2) v.unsure();
}

void git(Verdict& v, Words words) {
  OptionCursor o(words);
  for (; o.more(); o.next()) {
    const Word& w = o.word();
    const std::string_view t = w.text;
    if (w.expansion || w.pattern) return v.unsure();
    if (is_git_value_option(t)) {
      o.next();
      continue;
    }
    if ((t.starts_with("--") && t.find('=') != std::string_view::npos &&
         is_git_value_option(t.substr(0, t.find('=')))) ||
        is_git_flag_option(t)) {
      continue;
    }
    if (is_git_query_option(t)) return;
    // -c and --config-env set configuration (aliases, pagers, hooks) for the
    // run; --exec-path moves git's own programs; anything else is unknown.
    if (t.starts_with('-')) return v.unsure();
    break;
  }
  if (!o.more()) return;
  const std::string_view sub = o.text();
  const auto rest = o.after();
  v.mentions(rest);
  if (sub == "config") return git_config(v, rest);
  std::vector<std::string_view> args;
  for (const Word& w : rest) args.push_back(w.text);
  for (const GitRule& rule : git_rules()) {
    if (rule.holds(sub, args)) return rule.discards ? v.found(words[0]) : v.unsure();
  }
  // Aliases and git-* programs on PATH run whatever they define.
  if (!is_git_command(sub)) return v.unsure();
  // The repository is read-only to runs nobody approved: changing it asks.
  if (!is_git_reading(sub, args)) v.found(words[0]);
}

// The files named, and any that xargs or find add, lose their names or
// change: mv moves them, patch changes what the patch names, gzip and its kind
// replace each with its (de)compressed form unless they keep it, write to
// standard output or only look.
void replacing(Verdict& v, std::string_view cls, Words words, bool open_tail) {
  const auto args = words.subspan(1);
  v.mentions(args);
  auto given = [&](std::string_view letters, std::initializer_list<std::string_view> longs) {
    return std::ranges::any_of(args, [&](const Word& w) {
      return (!letters.empty() && cluster_has(w.text, letters)) ||
             std::ranges::any_of(longs, [&](auto full) { return long_option(w.text, full); });
    });
  };
  if (given("", {"--help", "--version"})) return;
  if (cls == "mv") return v.found(words[0]);
  if (cls == "patch") {
    if (!given("", {"--dry-run"})) v.found(words[0]);
    return;
  }
  if (given("kctlhVL", {"--keep", "--stdout", "--to-stdout", "--test", "--list"})) return;
  bool options = true;
  const bool files = std::ranges::any_of(args, [&](const Word& w) {
    if (options && w.text == "--") {
      options = false;
      return false;
    }
    return w.text != "-" && !(options && w.text.starts_with('-'));
  });
  if (files || open_tail) v.found(words[0]);
}

// Dot commands run programs; without SQL on the line it reads standard input.
void sqlite(Verdict& v, Words args) {
  int operands = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    std::string lower(t);
    std::ranges::transform(lower, lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (args[i].expansion || t == "-cmd" || t == "-init" ||
        lower.find("load_extension") != std::string::npos ||
        lower.find("edit(") != std::string::npos) {
      return v.unsure();
    }
    if (contains(" -separator -nullvalue -newline -vfs -maxsize -mmap ", t)) {
      ++i;
      continue;
    }
    if (t.starts_with('-')) continue;
    if (operands++ > 0 && t.find_first_not_of(" \t\n") != std::string_view::npos &&
        t[t.find_first_not_of(" \t\n")] == '.') {
      return v.unsure();
    }
  }
  if (operands < 2) v.unsure();
}

// The argument of the program that decides, as one rule: the verdict's last
// step when it decides.
enum class Rule { kNone, kFound, kUnsure, kStop };

Rule argument_rule(std::string_view cls, Words args, size_t i) {
  const std::string_view t = args[i].text;
  if (cls == "systemctl") {
    std::string_view unit = t;
    if (unit.ends_with(".target")) unit.remove_suffix(7);
    if (contains(" poweroff reboot halt kexec soft-reboot ", unit)) return Rule::kFound;
  } else if (cls == "init" || cls == "telinit") {
    if (t == "0" || t == "6") return Rule::kFound;
  } else if (cls == "gio") {
    if (t.starts_with('-')) return Rule::kNone;
    return contains(" remove trash rm ", t) ? Rule::kFound : Rule::kStop;
  } else if (cls == "rsync") {
    if (t == "--del" || long_option(t, "--delete") || long_option(t, "--remove-source-files") ||
        long_option(t, "--remove-sent-files")) {
      return Rule::kFound;
    }
    if (long_option(t, "--rsh") || long_option(t, "--rsync-path") || cluster_has(t, "e")) {
      return Rule::kUnsure;
    }
  } else if (cls == "tar" || cls == "gtar") {
    if (long_option(t, "--remove-files")) return Rule::kFound;
    const bool old_style =
        i == 0 && !t.empty() && t[0] != '-' && std::ranges::all_of(t, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (long_option(t, "--to-command") || long_option(t, "--use-compress-program") ||
        long_option(t, "--checkpoint-action") || long_option(t, "--info-script") ||
        long_option(t, "--new-volume-script") || long_option(t, "--rsh-command") ||
        long_option(t, "--rmt-command") || cluster_has(t, "IF") ||
        (old_style && t.find_first_of("IF") != std::string_view::npos)) {
      return Rule::kUnsure;
    }
  } else if (cls == "sort") {
    if (long_option(t, "--compress-program")) return Rule::kUnsure;
  } else if (cls == "rg") {
    // A program that reads every file searched.
    if (long_option(t, "--pre")) return Rule::kUnsure;
  } else if (cls == "man") {
    if (cluster_has(t, "PH") || long_option(t, "--pager") || long_option(t, "--html")) {
      return Rule::kUnsure;
    }
  } else if (cls == "zip") {
    if (t.find("TT") != std::string_view::npos || long_option(t, "--unzip-command")) {
      return Rule::kUnsure;
    }
    if (cluster_has(t, "m") || long_option(t, "--move")) return Rule::kFound;
  } else if (cls == "wget") {
    if (long_option(t, "--use-askpass")) return Rule::kUnsure;
  } else if (cls == "sdiff") {
    if (long_option(t, "--diff-program")) return Rule::kUnsure;
  } else if (cls == "make" || cls == "gmake") {
    // Variables set on the command line replace the makefile's, commands
    // included; a makefile from standard input is not seen.
    const bool stdin_file =
        (t == "-f" || long_option(t, "--file") || long_option(t, "--makefile")) &&
        i + 1 < args.size() && (args[i + 1].text == "-" || args[i + 1].text == "/dev/stdin");
    if ((!t.starts_with('-') && t.find('=') != std::string_view::npos) || t == "-E" || t == "-f-" ||
        long_option(t, "--eval") || stdin_file) {
      return Rule::kUnsure;
    }
  } else if (cls == "scp" || cls == "sftp") {
    if (cluster_has(t, "oSFJ")) return Rule::kUnsure;
  } else if (cls == "zstd") {
    if (t == "--rm") return Rule::kFound;
  } else if (cls == "7z" || cls == "7zz" || cls == "7za") {
    if (t == "-sdel") return Rule::kFound;
  } else if (cls == "ln") {
    if (cluster_has(t, "f") || long_option(t, "--force")) return Rule::kFound;
  }
  return Rule::kNone;
}

void argument_rules(Verdict& v, std::string_view cls, Words words) {
  if (is_builtin_with_rules(cls)) return builtin_rules(v, cls, words);
  const auto args = words.subspan(1);
  v.mentions(args);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].unquoted_expansion && cls != "sqlite3") return v.unsure();
    switch (argument_rule(cls, args, i)) {
      case Rule::kNone:
        continue;
      case Rule::kFound:
        return v.found(words[0]);
      case Rule::kUnsure:
        return v.unsure();
      case Rule::kStop:
        return;
    }
  }
  if (cls == "sqlite3") sqlite(v, args);
}

}  // namespace

bool names_recipe(const Word& w) {
  return !w.expansion && is_recipe(base_name(w.text));
}

Verdict check_command(std::string_view cls, std::span<const Word> words, bool open_tail) {
  // Mostly a mention of each argument.
  Verdict v(words.size() + 2);
  if (is_hidden_script(cls)) {
    if (words.size() > 1 || open_tail) v.unsure();
    return v;
  }
  if (is_opaque(cls) || is_loader(cls)) {
    v.unsure();
    return v;
  }
  if (is_recipe_runner(cls)) {
    v.runs_recipe();
  } else if (!is_read_only(cls) && std::ranges::any_of(words.subspan(1), names_recipe)) {
    v.writes_recipe();
  }
  if (is_replacing(cls)) {
    replacing(v, cls, words, open_tail);
    return v;
  }
  const WrapperSpec* wrapper_rules = wrapper_spec(cls);
  const InlineSpec* inline_rules = inline_spec(cls);
  const bool by_arguments = is_shell(cls) || wrapper_rules || cls == "find" || cls == "." ||
                            cls == "source" || is_variable_builtin(cls) || is_awk(cls) ||
                            is_sed(cls) || is_python(cls) || inline_rules || cls == "git" ||
                            has_argument_rules(cls);
  if (!by_arguments) {
    if (!is_read_only(cls)) v.mentions(words.subspan(1));
    return v;
  }
  // A command judged by its arguments cannot be judged when xargs adds more.
  if (open_tail) {
    v.unsure();
  } else if (is_shell(cls)) {
    shell(v, words);
  } else if (wrapper_rules) {
    wrapper(v, *wrapper_rules, words);
  } else if (cls == "find") {
    find(v, words);
  } else if (cls == "." || cls == "source") {
    source(v, words);
  } else if (is_variable_builtin(cls)) {
    variables(v, cls, words);
  } else if (is_awk(cls)) {
    check_awk(v, words);
  } else if (is_sed(cls)) {
    check_sed(v, words);
  } else if (is_python(cls)) {
    check_python(v, words);
  } else if (inline_rules) {
    check_inline_code(v, *inline_rules, words);
  } else if (cls == "git") {
    git(v, words);
  } else {
    argument_rules(v, cls, words);
  }
  return v;
}

}  // namespace corvane::tools::approval
