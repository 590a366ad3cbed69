// The tables of programs and variables the approval checks judge by, and
// their lookups.
#include "services/tools/approval/program_rules.hpp"

#include "services/tools/approval/words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <ranges>
#include <utility>
#include <vector>

namespace corvane::tools::approval {

namespace {

// Names here match whole and are looked up as given, so a caller passes a bare program name: "rm"
// is found, "/bin/rm" is not. The array size is written out; a size larger than the entries would
// leave empty names at the end.
constexpr std::array<std::string_view, 16> kDestructive = {
    "rm",     "rmdir",  "unlink",     "shred",    "srm",    "dd",       "mkfs", "mke2fs",
    "mkswap", "wipefs", "blkdiscard", "shutdown", "reboot", "poweroff", "halt", "kexec"};
// The dot belongs to the prefix: "mkfs.ext4" is caught here while plain "mkfs" is in
// `kDestructive`. Keep the size equal to the number of entries, because an empty prefix begins
// every name and would make `is_destructive_program` true for all programs.
constexpr std::array<std::string_view, 1> kDestructivePrefixes = {"mkfs."};

// Variables whose value makes a shell or a program run other code, or
// changes where programs are found; every name beginning with one of
// `kRiskyPrefixes` is too, but for the plain git ones.
constexpr std::string_view kRisky =
    " PATH ENV HOME SHELL SHELLOPTS BASHOPTS PS4 PROMPT_COMMAND ZDOTDIR GCONV_PATH PYTHONPATH "
    "PYTHONHOME PYTHONSTARTUP PERL5OPT PERL5LIB PERLLIB RUBYOPT RUBYLIB NODE_OPTIONS NODE_PATH "
    "PAGER MANPAGER EDITOR VISUAL LESSOPEN LESSCLOSE SSH_ASKPASS ";
// `guard_rules_text` writes this list out, while `is_risky_variable` spells the same three
// prefixes in its own code. A prefix added to one has to be added to the other, or the two sets of
// checks will disagree.
constexpr std::string_view kRiskyPrefixes = " BASH_ LD_ GIT_ ";
// Exceptions to the "GIT_" prefix alone: `kRisky` is looked at before them, so a name put in both
// lists still counts as risky.
constexpr std::string_view kPlainGit =
    " GIT_DIR GIT_WORK_TREE GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_AUTHOR_DATE GIT_COMMITTER_NAME "
    "GIT_COMMITTER_EMAIL GIT_COMMITTER_DATE GIT_TERMINAL_PROMPT ";

// In the letter fields each character is one short option; the long lists need a space at both
// ends for `contains`. `operands` counts the words between the options and the command, as the
// duration in "timeout 5 rm x". `queries` are options with which the wrapper does not run the
// command, as "command -v rm". `attached_value` holds letters whose value can only be joined on:
// in "xargs -i rm" the word "rm" is the command, not the value of "-i". `dash_alone` covers "env -
// cmd", and `numeric` covers "nice -5 cmd".
constexpr std::array kWrappers = {
    WrapperSpec{.name = "sudo",
                .flags = "AbEeHiKklLnPSsV",
                .with_value = "CghpRrTUu",
                .long_flags = " --askpass --background --preserve-env --edit --help --set-home "
                              "--login --remove-timestamp --reset-timestamp --list "
                              "--non-interactive --preserve-groups --shell --stdin --version "
                              "--validate --bell ",
                .long_with_value = " --close-from --group --host --prompt --chroot --role "
                                   "--type --command-timeout --other-user --user ",
                .chdir = "D",
                .long_chdir = " --chdir ",
                .assignments = true},
    WrapperSpec{.name = "doas", .flags = "Lns", .with_value = "aCu"},
    WrapperSpec{.name = "env",
                .flags = "i0v",
                .with_value = "u",
                .long_flags = " --ignore-environment --null --debug --ignore-signal "
                              "--default-signal --block-signal --list-signal-handling ",
                .long_with_value = " --unset ",
                .chdir = "C",
                .long_chdir = " --chdir ",
                .dash_alone = true,
                .assignments = true},
    WrapperSpec{
        .name = "nice", .with_value = "n", .long_with_value = " --adjustment ", .numeric = true},
    WrapperSpec{.name = "nohup"},
    WrapperSpec{.name = "time",
                .flags = "pavqV",
                .with_value = "fo",
                .long_flags = " --portability --append --verbose --quiet ",
                .long_with_value = " --format --output "},
    WrapperSpec{.name = "command", .flags = "p", .queries = "vV"},
    WrapperSpec{.name = "builtin"},
    WrapperSpec{.name = "exec", .flags = "cl"},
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
    WrapperSpec{.name = "flock",
                .flags = "sexnoFu",
                .with_value = "wE",
                .long_flags = " --shared --exclusive --unlock --nonblock --close --no-fork "
                              "--verbose ",
                .long_with_value = " --timeout --wait --conflict-exit-code ",
                .operands = 1,
                .command_after_operand = true},
    WrapperSpec{.name = "taskset",
                .flags = "ac",
                .long_flags = " --all-tasks --cpu-list ",
                .queries = "p",
                .long_queries = " --pid ",
                .operands = 1},
    WrapperSpec{.name = "chrt",
                .flags = "abdfiorRv",
                .with_value = "TPD",
                .long_flags = " --all-tasks --batch --deadline --fifo --idle --other --rr "
                              "--reset-on-fork --verbose ",
                .long_with_value = " --sched-runtime --sched-period --sched-deadline ",
                .queries = "pm",
                .long_queries = " --pid --max ",
                .operands = 1,
                .optional_operand = true},
    WrapperSpec{.name = "noglob"},
    WrapperSpec{.name = "nocorrect"},
    WrapperSpec{.name = "repeat", .operands = 1},
    WrapperSpec{.name = "busybox"},
};

// Shared by the node, nodejs and bun rows, so a change here reaches all three. A file named by
// "--env-file" can set NODE_OPTIONS, a variable `kRisky` lists as well.
constexpr std::string_view kNodeCode =
    " --eval --print --require --import --loader --experimental-loader --interactive "
    "--env-file --env-file-if-exists ";
// The fields are filled by position: name, letters that carry code, long options that carry code,
// letters followed by a value, and options that only inform. `guard_rules_text` writes the value
// letters before the long options, so its columns are not in this order. Python is kept apart in
// `kPython`, and `inline_spec` does not find it.
constexpr std::array kInline = {
    InlineSpec{"perl", "eEMmd", "", "I", " -v -V --version -h --help "},
    InlineSpec{"ruby", "e", "", "ICEr", " -v --version -h --help "},
    InlineSpec{"node", "epri", kNodeCode, "C", " -v --version -h --help "},
    InlineSpec{"nodejs", "epri", kNodeCode, "C", " -v --version -h --help "},
    InlineSpec{"php", "rBREFdacz", "", "", " -v --version -h --help -i -m "},
    InlineSpec{"lua", "eil", "", "", " -v "},
    InlineSpec{"luajit", "eilbj", "", "", " -v "},
    InlineSpec{"julia", "eEiL", " --eval --print --load ", "", " -v --version -h --help "},
    InlineSpec{"Rscript", "e", "", "", " --version --help "},
    InlineSpec{"osascript", "e"},
    InlineSpec{"tclsh"},
    InlineSpec{"wish"},
    // The line check asks for these whatever their options (they are
    // opaque); the Python guard reads their code options from here.
    InlineSpec{"bun", "epr", kNodeCode, "", " -v --version -h --help "},
    InlineSpec{"expect", "cf", "", "", " -v --version "},
};
// "-c" carries the code, "-i" reads more from standard input once the script
// ends; "-m" runs a module.
constexpr InlineSpec kPython{"python", "ci", "", "WX",
                             " -V -VV -h -? --version --help --help-env --help-xoptions "
                             "--help-all "};
// Long options that carry or load code, whichever interpreter takes them.
constexpr std::string_view kAnyLongCode =
    " --eval --print --command --exec --require --import --loader ";

// Programs that hand a text they are given to a shell, or split it into a
// command, besides the shells: the Python guard judges every word of theirs
// that is more than plain text as a shell line.
constexpr std::string_view kStringRunners =
    " env sudo su runuser script watch parallel flock ssh expect tmux screen setsid nohup xargs ";

// The options of awk that name a file of code, and the words of awk code
// that start programs or load code ("|" not as "||").
constexpr std::string_view kAwkCodeFiles = " -f --file -E --exec ";
// In gawk "@" begins "@load", "@include" and indirect function calls; a single "|" joins a command
// to print or getline. These are pieces to look for inside awk code, not whole words, so they are
// an array and not a spaced list.
constexpr std::array<std::string_view, 3> kAwkStarters = {"system", "@", "|"};
// The options of sed that name a file of code.
constexpr std::string_view kSedCodeFiles = " -f --file ";

// git's options before the command: those followed by a value, those
// without, and those after which nothing runs.
constexpr std::string_view kGitValueOptions = " -C --git-dir --work-tree --namespace ";
// These take no value, so the word after one of them is another option or the git command itself.
// An option put here by mistake that does take a value would make that value look like the
// command.
constexpr std::string_view kGitFlagOptions =
    " --no-pager -P --paginate -p --bare --no-replace-objects --literal-pathspecs "
    "--glob-pathspecs --noglob-pathspecs --icase-pathspecs --no-optional-locks --no-advice ";
constexpr std::string_view kGitQueryOptions =
    " --version --help -h --html-path --man-path --info-path ";

// git config: the commands and options that read or write configuration
// (which may define aliases, pagers and hooks that later runs start), and
// the options followed by a value. With neither, two plain words set a value.
constexpr std::string_view kGitConfigReading = " get list ";
// Both spellings are listed, the command words ("set", "unset") and the options ("--add",
// "--unset"). `contains` compares whole words, so "--unset-all" needs its own entry beside
// "--unset".
constexpr std::string_view kGitConfigWriting =
    " set unset rename-section remove-section edit --add --replace-all --unset --unset-all "
    "--rename-section --remove-section -e --edit ";
// The word after one of these must not be counted as a plain word. In "git config -f x user.name"
// the "x" is a file; counted as plain, it would make two plain words and turn a read into a
// setting of a value.
constexpr std::string_view kGitConfigValueOptions = " -f --file --blob --default --type ";

// The conditions within a row must all hold, so alternatives for one command need rows of their
// own, as for stash and branch. A row with only `sub` set holds for every use of that command, as
// "rm" does. Rows without `discards` are about options or commands that start other programs, and
// `guard_rules_text` marks them "runs".
constexpr std::array kGitRules = {
    GitRule{.sub = "rm", .discards = true},
    GitRule{.sub = "mv", .discards = true},
    GitRule{.sub = "restore", .discards = true},
    GitRule{.sub = "clean", .discards = true, .except_letters = "n", .except_words = " --dry-run "},
    GitRule{.sub = "checkout", .discards = true, .letters = "f", .words = " --force -- "},
    GitRule{
        .sub = "switch", .discards = true, .letters = "f", .words = " --force --discard-changes "},
    GitRule{.sub = "reset", .discards = true, .words = " --hard --merge --keep "},
    GitRule{.sub = "stash", .discards = true, .first = " drop clear "},
    GitRule{.sub = "stash",
            .discards = true,
            .first = " push save - ",
            .letters = "ua",
            .words = " --include-untracked --all "},
    GitRule{.sub = "push",
            .discards = true,
            .letters = "f",
            .words = " --force --force-with-lease --mirror + "},
    GitRule{.sub = "branch", .discards = true, .letters = "D"},
    GitRule{.sub = "branch",
            .discards = true,
            .letters = "d",
            .words = " --delete ",
            .with_force = true},
    GitRule{.sub = "*",
            .words = " --upload-pack --receive-pack --exec --template --config --extcmd "
                     "--open-files-in-pager --tool -c "},
    GitRule{.sub = "rebase", .letters = "x"},
    GitRule{.sub = "clone", .letters = "u"},
    GitRule{.sub = "grep", .letters = "O"},
    GitRule{.sub = "bisect", .words = " run "},
    GitRule{.sub = "submodule", .words = " foreach "},
};

// csh, tcsh and fish are here and in `kOpaque`, so `is_shell` is true for them too; code about to
// read a script's syntax has to ask `is_opaque` as well.
constexpr std::string_view kShells =
    " sh bash dash zsh ksh ksh93 mksh ash yash posh rbash lksh oksh fish csh tcsh ";
// Their arguments are text the shell later runs as code: eval at once, alias when the name is
// used, trap when the signal or exit comes, as in "trap 'rm x' EXIT".
constexpr std::string_view kHiddenScripts = " eval alias trap ";
// A command can follow straight after each of these words, as "rm" does in "then rm x", so the
// program to judge is not the first word.
constexpr std::string_view kReserved = " ! { } if then else elif fi do done while until ";
// find takes the words after one of these, up to ";" or "+", as a command to run for the files it
// finds.
constexpr std::string_view kFindExec = " -exec -execdir -ok -okdir ";
constexpr std::string_view kBuiltins =
    " : . [ [[ ]] alias bg bind break builtin caller cd chdir command compgen complete compopt "
    "continue declare dirs disown echo enable eval exec exit export false fc fg getopts hash "
    "help history jobs kill let local logout mapfile popd printf pushd pwd read readarray "
    "readonly return set shift shopt source suspend test times trap true type typeset ulimit "
    "umask unalias unset wait ";
// Builtins that can give a variable a value or change its state without a plain "NAME=value" word.
// printf is here for "printf -v NAME" and wait for "wait -p NAME".
constexpr std::string_view kVariableBuiltins =
    " read mapfile readarray getopts printf unset export readonly declare typeset local wait ";
// A shell the check does not read the syntax of (csh, fish) is followed no
// further than a program it does not know.
constexpr std::string_view kOpaque =
    " watch parallel strace ltrace valgrind gdb lldb script su runuser setpriv unshare prlimit "
    "nsenter firejail bwrap systemd-run pkexec sg newgrp at batch xvfb-run dbus-launch "
    "dbus-run-session tmux screen catchsegv setarch linux32 linux64 i386 x86_64 faketime "
    "unbuffer expect torsocks proxychains proxychains4 chpst cgexec numactl perf rr ssh docker "
    "podman flatpak-spawn npx pnpx bunx uvx pipx fakeroot fakechroot eatmydata trickle csh tcsh "
    "fish coproc fc vim vi nvim ex view vimdiff emacs emacsclient irb pwsh powershell R deno "
    "bun ";
// One binary that acts as many programs, so its own name says little about what runs; `class_of`
// with a list of names then goes by the word typed.
constexpr std::string_view kMultiCall = " busybox toybox coreutils ";
// `known` does not look at this list, so `class_of` returns these names as they came and does not
// reduce a name with a version to one of them.
constexpr std::string_view kReadOnly =
    " echo cat ls grep egrep fgrep wc head tail which type stat du basename dirname realpath "
    "readlink md5sum sha1sum sha256sum sha512sum cmp ";
// Full names as `class_of` gives them; "gawk-5.1" is reduced to "gawk" before it can match.
constexpr std::string_view kAwks = " awk gawk mawk nawk original-awk busybox-awk ";
// Both names are also in `kArgumentRules`, and through that list `known` recognises them. A sed
// name added here alone would not be found from a versioned form.
constexpr std::string_view kSeds = " sed gsed ";
// Names without versions: "python3.11" and "pypy3" match only after `class_of` has cut them to
// "python" and "pypy". `guard_rules_text` writes one interpreter line for each name here.
constexpr std::string_view kPythons = " python pypy ";
constexpr std::string_view kArgumentRules =
    " find git sed gsed systemctl init telinit gio rsync tar gtar sort man zip wget sdiff make "
    "gmake scp sftp sqlite3 rg cd pushd popd chdir let test [ [[ hash enable complete compgen "
    "compopt bind zstd 7z 7zz 7za ln ";
// A subset of `kArgumentRules` and of `kBuiltins`. A name added here belongs in both of those too,
// or the lookups will give contradictory answers about it.
constexpr std::string_view kBuiltinRules =
    " cd pushd popd chdir let test [ [[ hash enable complete compgen compopt bind ";
// Programs whose normal work removes or overwrites a file: gzip puts a compressed file in place of
// its input, mv can overwrite its target, patch edits files where they are.
constexpr std::string_view kReplacing =
    " gzip gunzip bzip2 bunzip2 xz unxz lzma unlzma lzip pigz unpigz pbzip2 mv patch ";
// Base names without a directory; the names from "applypatch-msg" on are git hooks, which git
// starts by file name. Case counts, so "Makefile" and "makefile" are separate entries.
constexpr std::string_view kRecipes =
    " package.json .npmrc Makefile makefile GNUmakefile CMakeLists.txt Cargo.toml build.rs "
    "setup.py setup.cfg pyproject.toml conftest.py pytest.ini tox.ini noxfile.py justfile "
    "Justfile Rakefile Gemfile applypatch-msg commit-msg post-applypatch post-checkout "
    "post-commit post-merge post-rewrite pre-applypatch pre-auto-gc pre-commit pre-merge-commit "
    "pre-push pre-rebase prepare-commit-msg reference-transaction ";
// git is among them because it runs the hooks named in `kRecipes`.
constexpr std::string_view kRecipeRunners =
    " npm npx yarn pnpm bun make gmake cmake cargo pip pip3 pytest tox nox just rake bundle git ";
// git commands that change nothing in the repository. A run nobody approved
// sees the project's repository read-only, so every other command (adding,
// committing, fetching, ...) asks first; `init` and `clone` make a new one.
constexpr std::string_view kGitReading =
    " status log diff show blame annotate grep ls-files ls-tree ls-remote rev-parse rev-list "
    "describe shortlog cat-file show-ref for-each-ref name-rev merge-base check-ignore "
    "check-attr check-ref-format count-objects var help version whatchanged show-branch cherry "
    "range-diff diff-tree diff-files diff-index archive format-patch init clone ";
// Commands that only list with no argument or with one of these first.
constexpr std::string_view kGitListing = " branch tag remote stash worktree reflog notes ";
// Compared with the first argument only: "git remote -v" matches, and "git branch topic" does not,
// since "topic" would be created.
constexpr std::string_view kGitListingFirst =
    " list show -l --list -v -vv --verbose -a --all -r --remotes --show-current ";

// An alias from the configuration or an outside "git-name" program is not in this list, so
// `is_git_command` is false for it. "config" is not in it either and has the `kGitConfig` tables
// instead.
constexpr std::string_view kGitCommands =
    " add am annotate apply archive bisect blame branch bundle cat-file check-attr "
    "check-ignore check-mailmap checkout cherry cherry-pick clean clone commit commit-tree "
    "count-objects describe diff diff-files diff-index diff-tree fetch for-each-ref "
    "format-patch fsck gc grep hash-object help init log ls-files ls-remote ls-tree merge "
    "merge-base mv name-rev notes pull push range-diff rebase reflog remote repack reset "
    "restore rev-list rev-parse revert shortlog show show-ref sparse-checkout stash status "
    "submodule switch symbolic-ref tag update-index update-ref var verify-commit verify-tag "
    "version whatchanged worktree write-tree ";

// Decides which spellings `class_of` accepts as a class. `kDestructive`, `kReadOnly` and
// `kMultiCall` are not asked, so "rm" or "cat" leaves `class_of` unchanged by the fallback. A new
// table whose programs should be found under versioned names has to be added here.
bool known(std::string_view n) {
  return contains(kShells, n) || contains(kHiddenScripts, n) || contains(kOpaque, n) ||
         contains(kBuiltins, n) || contains(kAwks, n) || contains(kPythons, n) ||
         contains(kArgumentRules, n) || contains(kReplacing, n) || contains(kRecipeRunners, n) ||
         wrapper_spec(n) || inline_spec(n);
}

// " a b c " as "a b c".
std::string_view trimmed(std::string_view list) {
  const auto first = list.find_first_not_of(' ');
  // A list of spaces only, or an empty one, ends here; otherwise `substr` would be called with
  // npos and throw.
  if (first == std::string_view::npos) return {};
  return list.substr(first, list.find_last_not_of(' ') - first + 1);
}

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> destructive_programs() {
  return kDestructive;
}

std::span<const std::string_view> destructive_prefixes() {
  return kDestructivePrefixes;
}

// True for an exact name or one beginning with a listed prefix: "mkfs.ext4" passes by "mkfs.",
// while "rmx" passes by neither.
bool is_destructive_program(std::string_view name) {
  return std::ranges::find(kDestructive, name) != kDestructive.end() ||
         std::ranges::any_of(kDestructivePrefixes,
                             [&](std::string_view p) { return name.starts_with(p); });
}

// Whole-word search in a list such as " sh bash ash ". The list must begin and end with a space,
// because a hit counts only with a space on each side; a first or last word without one is never
// found.
bool contains(std::string_view list, std::string_view word) {
  // Without this, an empty word would match between two adjacent spaces, and a word holding a
  // space, such as "sh bash", would match two neighbouring entries at once.
  if (word.empty() || word.find(' ') != std::string_view::npos) return false;
  // A hit inside a longer word is passed over and the search goes on one character later. Looking
  // for "ash" in `kShells` first hits "bash" and "dash", then "ash" itself.
  for (size_t at = list.find(word); at != std::string_view::npos; at = list.find(word, at + 1)) {
    const size_t end = at + word.size();
    if (at > 0 && list[at - 1] == ' ' && end < list.size() && list[end] == ' ') return true;
  }
  return false;
}

// Cuts digits, dots, dashes and underscores from the end: "python3.11" becomes "python" and
// "clang-14" becomes "clang". It cuts too much from names that really end so, "x86_64" giving "x",
// which is why `class_of` tries the full name first. A name made only of such characters becomes
// empty.
std::string_view without_version(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && (is_digit(name[end - 1]) || name[end - 1] == '.' || name[end - 1] == '-' ||
                     name[end - 1] == '_')) {
    --end;
  }
  return name.substr(0, end);
}

// The dynamic loader, which can be given a program to run as its argument. "ld-linux-x86-64.so.2"
// matches; a linker such as "ld.gold" has the prefix but no ".so" and does not.
bool is_loader(std::string_view name) {
  return (name.starts_with("ld-") || name.starts_with("ld.") || name.starts_with("ld64")) &&
         name.find(".so") != std::string_view::npos;
}

// The order decides: named variables first, then the plain git exceptions, then the prefixes.
// GIT_DIR returns false at the second step, while GIT_SSH_COMMAND gets through to the "GIT_"
// prefix and is risky.
bool is_risky_variable(std::string_view name) {
  if (contains(kRisky, name)) return true;
  if (contains(kPlainGit, name)) return false;
  return name.starts_with("BASH_") || name.starts_with("LD_") || name.starts_with("GIT_");
}

// Expects a class from `class_of`, not a path or versioned name. The pointer refers to the
// constant table, so nobody frees it; null means the program is no wrapper.
const WrapperSpec* wrapper_spec(std::string_view name) {
  for (const auto& spec : kWrappers) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Null for Python, whose entry comes from `python_spec`, as well as for programs that take no
// inline code.
const InlineSpec* inline_spec(std::string_view name) {
  for (const auto& spec : kInline) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool is_shell(std::string_view name) {
  return contains(kShells, name);
}
bool is_hidden_script(std::string_view name) {
  return contains(kHiddenScripts, name);
}
bool is_reserved_word(std::string_view word) {
  return contains(kReserved, word);
}
bool is_find_exec(std::string_view word) {
  return contains(kFindExec, word);
}
bool is_builtin(std::string_view name) {
  return contains(kBuiltins, name);
}
bool is_variable_builtin(std::string_view name) {
  return contains(kVariableBuiltins, name);
}
bool is_opaque(std::string_view name) {
  return contains(kOpaque, name);
}
bool is_multi_call(std::string_view name) {
  return contains(kMultiCall, name);
}
bool is_read_only(std::string_view name) {
  return contains(kReadOnly, name);
}
bool is_awk(std::string_view name) {
  return contains(kAwks, name);
}
bool is_sed(std::string_view name) {
  return contains(kSeds, name);
}
// Takes the class, not the program's name: "python3" itself gives false.
bool is_python(std::string_view name) {
  return contains(kPythons, name);
}
bool has_argument_rules(std::string_view name) {
  return contains(kArgumentRules, name);
}
bool is_builtin_with_rules(std::string_view name) {
  return contains(kBuiltinRules, name);
}
bool is_replacing(std::string_view name) {
  return contains(kReplacing, name);
}
// `base` is the file name alone; "src/Makefile" would not match.
bool is_recipe(std::string_view base) {
  return contains(kRecipes, base);
}
bool is_recipe_runner(std::string_view name) {
  return contains(kRecipeRunners, name);
}
bool is_git_reading(std::string_view sub, std::span<const std::string_view> args) {
  if (contains(kGitReading, sub)) return true;
  // A dry run of clean lists what it would remove.
  if (sub == "clean")
    return std::ranges::any_of(args, [](std::string_view a) {
      // A double-dash option is kept out of the letter search, as "--interactive" contains an "n"
      // and is no dry run. A cluster such as "-nd" counts.
      return a == "--dry-run" ||
             (a.starts_with('-') && !a.starts_with("--") && a.find('n') != std::string_view::npos);
    });
  // The test for no arguments comes first and guards `args[0]`.
  return contains(kGitListing, sub) && (args.empty() || contains(kGitListingFirst, args[0]));
}

bool is_git_command(std::string_view sub) {
  return contains(kGitCommands, sub);
}

const InlineSpec& python_spec() {
  return kPython;
}
bool is_any_long_code(std::string_view option) {
  return contains(kAnyLongCode, option);
}
bool is_awk_code_file_option(std::string_view option) {
  return contains(kAwkCodeFiles, option);
}
std::span<const std::string_view> awk_starters() {
  return kAwkStarters;
}
bool is_sed_code_file_option(std::string_view option) {
  return contains(kSedCodeFiles, option);
}
// Matches the option written as a word of its own. The joined form "--git-dir=x" gives false here
// and carries its value with it, so no further word belongs to it.
bool is_git_value_option(std::string_view option) {
  return contains(kGitValueOptions, option);
}
bool is_git_flag_option(std::string_view option) {
  return contains(kGitFlagOptions, option);
}
bool is_git_query_option(std::string_view option) {
  return contains(kGitQueryOptions, option);
}
bool is_git_config_reading(std::string_view word) {
  return contains(kGitConfigReading, word);
}
bool is_git_config_writing(std::string_view word) {
  return contains(kGitConfigWriting, word);
}
bool is_git_config_value_option(std::string_view option) {
  return contains(kGitConfigValueOptions, option);
}

// Each set condition can only rule the command out; what passes them all holds. `args` are the
// words after the git command, and conditions left empty are skipped.
bool GitRule::holds(std::string_view command, std::span<const std::string_view> args) const {
  if (sub != "*" && sub != command) return false;
  if (!first.empty()) {
    // The "-" in `first` stands for "no command word given". "git stash -u" has an option first,
    // so the row with " push save - " goes on to its letters, while the row with " drop clear "
    // stops here.
    const bool option_first = args.empty() || args[0].starts_with('-');
    if (!(option_first ? contains(first, "-") : contains(first, args[0]))) return false;
  }
  // Whether one argument meets a condition, by a letter or by a word; the same test serves the
  // rule's own options, the force check and the exceptions.
  const auto matches = [](std::string_view arg, std::string_view letters, std::string_view words) {
    if (!letters.empty() && cluster_has(arg, letters)) return true;
    // A "+" in the words stands for any argument beginning with it, as the refspec in "git push
    // origin +main", which forces that one update.
    if (contains(words, arg) || (arg.starts_with('+') && contains(words, "+"))) return true;
    // Takes the list apart at its spaces and offers the "--" words to `long_option`; words such as
    // "-c", "run" and "+" match only by the line above. The space in front gives an empty word
    // first, which is passed over.
    for (size_t at = 0; at < words.size();) {
      const size_t end = words.find(' ', at);
      const std::string_view word = words.substr(at, end - at);
      if (word.starts_with("--") && long_option(arg, word)) return true;
      // Needed for a list without a closing space: npos + 1 wraps round to 0 and would start the
      // loop again without end.
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    return false;
  };
  // One fitting argument is enough, wherever it stands among the arguments.
  const auto any = [&](std::string_view with_letters, std::string_view with_words) {
    return std::ranges::any_of(
        args, [&](std::string_view arg) { return matches(arg, with_letters, with_words); });
  };
  if ((!letters.empty() || !words.empty()) && !any(letters, words)) return false;
  // Asked apart from the letters, so both must be present but may be in different arguments: "git
  // branch -d -f x" meets the row with `with_force`, "git branch -d x" does not.
  if (with_force && !any("f", " --force ")) return false;
  // An exception cancels a rule that otherwise holds: "git clean -fd" holds and "git clean -n"
  // does not. The empty case is answered first, as a rule without exceptions has nothing to search
  // for.
  return except_letters.empty() && except_words.empty() ? true : !any(except_letters, except_words);
}

std::span<const GitRule> git_rules() {
  return kGitRules;
}

// Gives the name the tables use. It falls back to the name as it came, so a result alone does not
// prove the program is known.
std::string class_of(std::string_view name) {
  // From the most exact to the loosest. "ksh93" is found as it stands, "python3.11" by cutting its
  // version, and "vim.tiny" by the part before its first dot. Without a dot, the third candidate
  // is the whole name again.
  for (const auto candidate : {name, without_version(name), name.substr(0, name.find('.'))}) {
    if (known(candidate)) return std::string(candidate);
  }
  return std::string(name);
}

// `names` must not be empty, since `back()` is read at once.
std::string class_of(std::span<const std::string> names, std::string_view word) {
  // For a multi-call binary the typed word decides: with "busybox" as the last name and "sh" as
  // the word, the class is "sh".
  if (is_multi_call(without_version(names.back()))) return class_of(word);
  // Goes from the last name to the first and takes the first recognised one: {"sh", "dash"} gives
  // "dash", and {"awk", "foo"} gives "awk" because "foo" is in no table.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::string cls = class_of(*it);
    // A loader is in no table, so `class_of` returns its name whole, still with the ".so" that
    // `is_loader` needs.
    if (known(cls) || is_loader(cls)) return cls;
  }
  // Nothing was recognised, so the last name stands as it is, uncut.
  return names.back();
}

// Writes the tables as text, one record a line: a key, then values separated by single spaces. The
// interpreter and git_rule lines have a fixed number of columns, so a change to their order or
// number must be made in the reader too.
std::string guard_rules_text() {
  // An empty field is written as "-".
  const auto field = [](std::string_view text) {
    const std::string_view t = trimmed(text);
    // The dash keeps the column in place; an empty field would vanish between the spaces and shift
    // those after it.
    return t.empty() ? std::string("-") : std::string(t);
  };
  std::string out;
  const auto list = [&](std::string_view key, auto names) {
    out += key;
    for (const auto name : names) out += fmt::format(" {}", name);
    out += '\n';
  };
  list("deleting", kDestructive);
  list("prefixes", kDestructivePrefixes);
  // Only the names of the wrappers are written, not their options.
  std::vector<std::string_view> wrappers;
  for (const auto& spec : kWrappers) wrappers.push_back(spec.name);
  list("wrappers", wrappers);
  list("awk_starters", kAwkStarters);
  // The type is spelled out because nested braces have no type that could be deduced. The tables
  // already separate words by spaces, so trimming the ends is enough to make a line.
  for (const auto& [key, words] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"shells", kShells},
           {"string_runners", kStringRunners},
           {"opaque", kOpaque},
           {"awks", kAwks},
           {"awk_code_files", kAwkCodeFiles},
           {"seds", kSeds},
           {"sed_code_files", kSedCodeFiles},
           {"pythons", kPythons},
           {"any_long_code", kAnyLongCode},
           {"git_value_options", kGitValueOptions},
           {"git_flag_options", kGitFlagOptions},
           {"git_query_options", kGitQueryOptions},
           {"git_commands", kGitCommands},
           {"git_config_reading", kGitConfigReading},
           {"git_config_writing", kGitConfigWriting},
           {"git_config_value_options", kGitConfigValueOptions},
           {"risky", kRisky},
           {"risky_prefixes", kRiskyPrefixes},
           {"plain", kPlainGit},
       }) {
    out += fmt::format("{} {}\n", key, trimmed(words));
  }
  // One line an interpreter: its name, code letters, value letters, long code
  // options (joined by ","), informative options (the same).
  const auto joined = [&](std::string_view words) {
    std::string text = field(words);
    std::ranges::replace(text, ' ', ',');
    return text;
  };
  // For perl this gives "interpreter perl eEMmd I - -v,-V,--version,-h,--help", and for tclsh,
  // which has only a name, four dashes after it.
  for (const auto& spec : kInline) {
    out += fmt::format("interpreter {} {} {} {} {}\n", spec.name, field(spec.code_letters),
                       field(spec.value_letters), joined(spec.long_code), joined(spec.info));
  }
  // `kPython` holds one name but serves all in `kPythons`, so its fields are repeated under
  // "python" and "pypy".
  for (const auto name : std::views::split(trimmed(kPythons), ' ')) {
    out += fmt::format("interpreter {} {} {} {} {}\n", std::string_view(name.begin(), name.end()),
                       field(kPython.code_letters), field(kPython.value_letters),
                       joined(kPython.long_code), joined(kPython.info));
  }
  // One line a git rule: the command, "discards" or "runs", then the fields
  // of `GitRule` as above.
  for (const auto& rule : kGitRules) {
    // The second branch row comes out as "git_rule branch discards - d --delete force - -". A
    // `first` of "-" alone would read the same as an empty one, so that mark has to stand with
    // other words, as in "push,save,-".
    out += fmt::format("git_rule {} {} {} {} {} {} {} {}\n", rule.sub,
                       rule.discards ? "discards" : "runs", joined(rule.first), field(rule.letters),
                       joined(rule.words), rule.with_force ? "force" : "-",
                       field(rule.except_letters), joined(rule.except_words));
  }
  return out;
}

}  // namespace corvane::tools::approval
