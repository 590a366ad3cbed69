// The program rules of the approval checks: every table of programs and
// variables, and their lookups. The line check and the Python guard both read
// them from here.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvane::tools::approval {

// Programs that delete files or power off, by whole name, and beginnings of
// names that do so as well ("mkfs." for mkfs.ext4, ...).
std::span<const std::string_view> destructive_programs();
std::span<const std::string_view> destructive_prefixes();
bool is_destructive_program(std::string_view name);

// `list` is " a b c " and holds `word`.
bool contains(std::string_view list, std::string_view word);

// "python3.11" is "python": the name less trailing digits, dots, dashes and
// underscores.
std::string_view without_version(std::string_view name);

// The dynamic loader runs the program named by its argument.
bool is_loader(std::string_view name);

// A variable whose value makes a shell or a program run other code, or
// changes where programs are found.
bool is_risky_variable(std::string_view name);

// How a wrapper program's options are laid out before the program it runs.
struct WrapperSpec {
  std::string_view name;
  std::string_view flags{};           // short options without a value
  std::string_view with_value{};      // short options whose value follows
  std::string_view attached_value{};  // short options whose value may only be attached
  std::string_view long_flags{};      // " --a --b "
  std::string_view long_with_value{};
  std::string_view queries{};  // short options after which nothing runs
  std::string_view long_queries{};
  std::string_view chdir{};  // short options naming the folder the program runs in
  std::string_view long_chdir{};
  int operands = 0;                    // words between the options and the program
  bool numeric = false;                // "-N" is an option (nice)
  bool dash_alone = false;             // "-" is an option (env)
  bool assignments = false;            // takes any word holding "=" before the program
  bool optional_operand = false;       // the operand is there only when it is a number
  bool command_after_operand = false;  // "-c SCRIPT" after the operand runs SCRIPT (flock)
};
const WrapperSpec* wrapper_spec(std::string_view name);

// Interpreters whose options may carry the program text itself.
struct InlineSpec {
  std::string_view name;
  std::string_view code_letters{};   // short options that carry or load code
  std::string_view long_code{};      // " --eval --print "
  std::string_view value_letters{};  // short options whose value is the next word
  std::string_view info{};           // options after which no program is read
};
const InlineSpec* inline_spec(std::string_view name);

// Shells: programs that read their argument or their script file as shell
// code.
bool is_shell(std::string_view name);
// Programs that run text they are given as shell code or that change what a
// later word means.
bool is_hidden_script(std::string_view name);
bool is_reserved_word(std::string_view word);
// The options of find that run a command.
bool is_find_exec(std::string_view word);
// Found in the shell itself rather than on PATH.
bool is_builtin(std::string_view name);
// Builtins that set variables named by their arguments.
bool is_variable_builtin(std::string_view name);
// Programs that run other programs or code in ways the check does not follow.
bool is_opaque(std::string_view name);
// One program file that acts as the program named by the word it was run by.
bool is_multi_call(std::string_view name);
// Programs that never write the files their arguments name.
bool is_read_only(std::string_view name);
bool is_awk(std::string_view name);
bool is_sed(std::string_view name);
bool is_python(std::string_view name);
// Programs judged by some of their arguments.
bool has_argument_rules(std::string_view name);
// Builtins among those, judged by rules of their own.
bool is_builtin_with_rules(std::string_view name);
// Programs that take the files they are given away from their names or
// change them: compressors that replace their input with their output, mv
// and patch.
bool is_replacing(std::string_view name);
// Files that tell a program what to run (by base name), and the programs
// that run what they say: a line that writes the one and starts the other
// runs code it made.
bool is_recipe(std::string_view base);
bool is_recipe_runner(std::string_view name);
// The git commands that run no alias or git-* program.
bool is_git_command(std::string_view sub);
// `git <sub> <args>` changes nothing in the repository.
bool is_git_reading(std::string_view sub, std::span<const std::string_view> args);

// Python's options: code letters, value letters and informative options as
// for the interpreters above.
const InlineSpec& python_spec();
// Long options that carry or load code for any interpreter.
bool is_any_long_code(std::string_view option);
// The options of awk and sed that name a file of code.
bool is_awk_code_file_option(std::string_view option);
bool is_sed_code_file_option(std::string_view option);
// The words of awk code that start programs or load code ("|" but as "||").
std::span<const std::string_view> awk_starters();
// git's options before its command: followed by a value, without one, and
// those after which nothing runs.
bool is_git_value_option(std::string_view option);
bool is_git_flag_option(std::string_view option);
bool is_git_query_option(std::string_view option);
// git config: commands that only read (as its first word), commands and
// options that write, and options followed by a value.
bool is_git_config_reading(std::string_view word);
bool is_git_config_writing(std::string_view word);
bool is_git_config_value_option(std::string_view option);

// A git command that takes work away (files moved from their names, changes
// discarded, commits or branches dropped) or runs a program it is given.
struct GitRule {
  std::string_view sub;   // the command; "*" for any
  bool discards = false;  // else it runs a program
  // The first argument is one of these ("-" for an option or none); any
  // when empty.
  std::string_view first{};
  // Unless both are empty, an argument is a short-option cluster holding
  // one of `letters`, or one of `words` (a long option also as a beginning
  // of its name that getopt takes; "+" for any word beginning with "+").
  std::string_view letters{};
  std::string_view words{};
  bool with_force = false;  // and -f or --force is there too
  // Not when an argument matches these the same way.
  std::string_view except_letters{};
  std::string_view except_words{};

  // Whether the rule holds for `git <command> <args>`.
  bool holds(std::string_view command, std::span<const std::string_view> args) const;
};
std::span<const GitRule> git_rules();

// The name that decides how a program's arguments are read: `name` or its
// family ("python3.11" is "python", "vim.basic" is "vim").
std::string class_of(std::string_view name);
// The class of a program found on disk under `names` (the word's base name,
// then the names along its links): its file's, unless that file is a
// multi-call program, which acts as the word it was called by.
std::string class_of(std::span<const std::string> names, std::string_view word);

// The rules the Python guard reads, one a line: a key, then its words; the
// interpreters of `inline_spec` (and Python) and the git rules one a line each
// under the keys "interpreter" and "git_rule".
std::string guard_rules_text();

}  // namespace corvane::tools::approval
