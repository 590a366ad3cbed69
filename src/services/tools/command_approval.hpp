#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::cli {

// Programs the agent's shell tool runs only with the user's approval. Both
// compare the whole program name, exactly.

// "dd", "mkfs", "reboot", "shutdown".
bool is_denied_cli_command(std::string_view program);
// "rm", "rmdir".
bool is_destructive_but_allowed_with_approval(std::string_view program);

// Every program name the approval check treats as deleting files or as
// destructive, wherever it stands in a line: the two lists above and the
// same operations under other names ("unlink" as "rm", "poweroff" and "halt"
// as "shutdown", ...). Whole names, exact comparison.
std::span<const std::string_view> destructive_programs();
// Beginnings of names that are destructive as well ("mkfs." for mkfs.ext4,
// mkfs.vfat, ...).
std::span<const std::string_view> destructive_program_prefixes();
// `name` is in `destructive_programs()` or begins with one of the prefixes.
bool is_destructive_program(std::string_view name);

// Why a line may not run without the user's approval.
struct ApprovalNeed {
  // The destructive program the line runs, as written; nothing when the line
  // cannot be checked, so no program word can be named.
  std::optional<std::string> program;
};

// The refusal of a line that needs approval and was not given it: the listed
// program's own text, or the text for a line that cannot be checked.
std::string approval_refusal_text(std::string_view program);
std::string approval_refusal_text(const ApprovalNeed& need);

// Where a line is going to run: what its program words and script files
// resolve against.
struct LinePlace {
  // The working folder, absolute.
  std::filesystem::path cwd;
  // The PATH the line starts with.
  std::string path;
  // The HOME the line starts with, for "~"; empty when it has none.
  std::string home;
  // Programs the caller resolved itself and put into the line by path; their
  // text is not read (their names and targets still count).
  std::vector<std::filesystem::path> tools;
};

// Looks at every simple command that `sh -c line` would run and answers why
// the line needs the user's approval, or nothing when it may run without it.
// This form reads the text alone; the form with a place also looks at the
// file system and is the one to use before running a line.
//
// A line needs approval when any of its commands runs a destructive program
// (compared by base name: "/bin/rm" is "rm"), or deletes or powers off by
// other means (`find -delete`, `git clean`, `rsync --delete`,
// `systemctl poweroff`, ...), takes files away from their names or replaces
// them (`mv`, `ln -f`, `patch`, `gzip` and the compressors that replace their
// input, `zstd --rm`, `7z -sdel`, `git mv`), or discards work kept by git
// (`git checkout --`, `git checkout -f`, `git switch -f`/`--discard-changes`,
// `git restore`, `git reset --hard`, `git stash drop`, `git stash -u`/`-a`,
// `git push --force`, `git branch -D`). Commands are found across `;`, `&`, `|`, `&&`,
// `||`, line breaks, subshells, braces, compound commands, `$( )` and
// backquote substitutions (also inside double quotes), behind leading
// VAR=value assignments and behind wrappers such as sudo, env, nice, nohup,
// time, command, exec, xargs, timeout, flock, taskset and `find -exec`; the
// scripts of `sh -c` (bash, zsh, ...) and `flock -c` are looked into the
// same way.
//
// A line the check cannot follow with confidence needs approval too, with no
// program named: unbalanced quotes or parentheses, here-documents, `case`,
// eval, alias and trap, a shell or interpreter reading its program from
// standard input, a program word that an expansion or a pattern decides, an
// unknown option of a wrapper, a program that runs other programs in ways not
// followed (strace, watch, su, the dynamic loader, ...), inline code of other
// interpreters that may start programs or delete (`awk` with system or pipes,
// `sed` with `e`, `perl -e`, `node -e`, `python3 -c` that starts programs or
// deletes, git aliases and `git -c`), assignments to PATH and to the
// variables that make a shell or a program run other code (BASH_ENV, ENV,
// BASH_FUNC_*, LD_PRELOAD, ...), and bash features that evaluate text as code
// (`hash -p`, `coproc`, `mapfile -C`, array subscripts in arithmetic, values
// of unknown origin used in arithmetic), and a line that writes a file that
// tells a program what to run (package.json, a makefile, a git hook, ...)
// and runs such a program. Whichever of the two the check meets
// first decides.
std::optional<ApprovalNeed> approval_needed(std::string_view line);

// As above, and judges every program word by what it resolves to in `place`
// (links followed; a copy or hard link of a destructive program counts as
// that program): a word that does not resolve, or that names a file another
// word of the line may create or replace, cannot be checked. The text of
// `sh FILE`, `. FILE`, `source FILE` and of a shell script run by its path is
// judged the same way when the file exists; a missing one cannot be checked.
// The script file of another interpreter (`python3 script.py`) is not read,
// but it too must exist and not be one the line may write first.
std::optional<ApprovalNeed> approval_needed(std::string_view line, const LinePlace& place);

}  // namespace corvane::tools::cli
