#include "services/tools/command_approval.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <vector>

namespace corvane::tools::cli {

namespace fs = std::filesystem;

namespace {

// Nesting of substitutions, `sh -c` scripts and script files followed before
// giving up.
constexpr int kMaxDepth = 16;

// Stands for the result of an expansion inside a word's text.
constexpr char kExpansion = '\0';

// Largest file whose text is read to judge it.
constexpr size_t kMaxFileBytes = size_t{1} << 20;
// Files read while checking one line.
constexpr int kMaxFilesRead = 64;
// Symbolic links followed from one program word.
constexpr int kMaxLinks = 40;

constexpr std::array<std::string_view, 16> kDestructive = {
    "rm",     "rmdir",  "unlink",     "shred",    "srm",    "dd",       "mkfs", "mke2fs",
    "mkswap", "wipefs", "blkdiscard", "shutdown", "reboot", "poweroff", "halt", "kexec"};
constexpr std::array<std::string_view, 1> kDestructivePrefixes = {"mkfs."};

// One shell word after quote removal.
struct Word {
  std::string text;
  // Where the word starts in the scanned text.
  size_t start = 0;
  // The word as written.
  std::string_view raw;
  // Some part was quoted or escaped, so the word is never a reserved word.
  bool quoted = false;
  // Holds a parameter, command or arithmetic expansion.
  bool expansion = false;
  // ... outside double quotes, where its result is split into more words.
  bool unquoted_expansion = false;
  // Holds a parameter or command expansion: text the line does not show.
  bool opaque = false;
  // Holds an unquoted glob or brace pattern that may turn into other words.
  bool pattern = false;
  // NAME=value or NAME+=value.
  bool assignment = false;
  // Starts with an unquoted "~".
  bool tilde = false;
};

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

// A program found by its word.
struct Located {
  std::vector<std::string> names;
  std::vector<std::string> folders;
  fs::path file;
  bool replaceable = false;
};

// A destructive program as installed: copies and hard links of it count.
struct Identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  fs::path file;
};

// What the check of one line found, and the facts it gathered on the way.
struct Check {
  const LinePlace* place = nullptr;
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
  // The line may write a file of `kRecipes`, and runs a program of
  // `kRecipeRunners`.
  bool writes_recipe = false;
  bool runs_recipe = false;
  std::vector<OnDisk> on_disk;
  int files_read = 0;
  std::optional<std::vector<Identity>> identities;

  bool done() const { return program || unsure; }
  void give_up() {
    if (!done()) unsure = true;
  }
};

bool contains(std::string_view list, std::string_view word) {
  // `list` is " a b c ".
  return !word.empty() && word.find(' ') == std::string_view::npos &&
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
bool all_digits(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, is_digit);
}
bool is_name(std::string_view t) {
  return !t.empty() && is_name_start(t[0]) && std::ranges::all_of(t, is_name_char);
}

std::string_view base_name(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// "python3.11" is "python": the name less trailing digits, dots, dashes and
// underscores.
std::string_view without_version(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && (is_digit(name[end - 1]) || name[end - 1] == '.' || name[end - 1] == '-' ||
                     name[end - 1] == '_')) {
    --end;
  }
  return name.substr(0, end);
}

// The dynamic loader runs the program named by its argument.
bool is_loader(std::string_view name) {
  return (name.starts_with("ld-") || name.starts_with("ld.") || name.starts_with("ld64")) &&
         name.find(".so") != std::string_view::npos;
}

// "-abc": short options, possibly several in one word.
bool is_cluster(std::string_view t) {
  return t.size() >= 2 && t[0] == '-' && t[1] != '-';
}
bool cluster_has(std::string_view t, std::string_view letters) {
  return is_cluster(t) && t.find_first_of(letters, 1) != std::string_view::npos;
}
// `t` is the long option `full`, or a beginning of it (which getopt takes as
// the option when nothing else begins so), with or without "=value".
bool long_option(std::string_view t, std::string_view full) {
  const std::string_view opt = t.substr(0, t.find('='));
  return opt.size() > 3 && opt.starts_with("--") && full.starts_with(opt);
}

// Variables whose value makes a shell or a program run other code, or
// changes where programs are found.
constexpr std::string_view kSensitive =
    " PATH ENV HOME SHELL SHELLOPTS BASHOPTS PS4 PROMPT_COMMAND ZDOTDIR GCONV_PATH PYTHONPATH "
    "PYTHONHOME PYTHONSTARTUP PERL5OPT PERL5LIB PERLLIB RUBYOPT RUBYLIB NODE_OPTIONS NODE_PATH "
    "PAGER MANPAGER EDITOR VISUAL LESSOPEN LESSCLOSE ";
constexpr std::string_view kPlainGit =
    " GIT_DIR GIT_WORK_TREE GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_AUTHOR_DATE GIT_COMMITTER_NAME "
    "GIT_COMMITTER_EMAIL GIT_COMMITTER_DATE GIT_TERMINAL_PROMPT ";

bool sensitive(std::string_view name) {
  if (contains(kSensitive, name) || name.starts_with("BASH_") || name.starts_with("LD_")) {
    return true;
  }
  return name.starts_with("GIT_") && !contains(kPlainGit, name);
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

const WrapperSpec* wrapper_spec(std::string_view name) {
  for (const auto& spec : kWrappers) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Interpreters whose options may carry the program text itself.
struct InlineSpec {
  std::string_view name;
  std::string_view code_letters{};   // short options that carry or load code
  std::string_view long_code{};      // " --eval --print "
  std::string_view value_letters{};  // short options whose value is the next word
  std::string_view info{};           // options after which no program is read
};

constexpr std::string_view kNodeCode =
    " --eval --print --require --import --loader --experimental-loader --interactive "
    "--env-file --env-file-if-exists ";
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
};

const InlineSpec* inline_spec(std::string_view name) {
  for (const auto& spec : kInline) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

constexpr std::string_view kShells =
    " sh bash dash zsh ksh ksh93 mksh ash yash posh rbash lksh oksh ";
// Programs that run text they are given as shell code or that change what a
// later word means.
constexpr std::string_view kHiddenScripts = " eval alias trap ";
constexpr std::string_view kReserved = " ! { } if then else elif fi do done while until ";
constexpr std::string_view kFindExec = " -exec -execdir -ok -okdir ";
// Found in the shell itself rather than on PATH.
constexpr std::string_view kBuiltins =
    " : . [ [[ ]] alias bg bind break builtin caller cd chdir command compgen complete compopt "
    "continue declare dirs disown echo enable eval exec exit export false fc fg getopts hash "
    "help history jobs kill let local logout mapfile popd printf pushd pwd read readarray "
    "readonly return set shift shopt source suspend test times trap true type typeset ulimit "
    "umask unalias unset wait ";
// Builtins that set variables named by their arguments.
constexpr std::string_view kVariableBuiltins =
    " read mapfile readarray getopts printf unset export readonly declare typeset local wait ";
// Programs that run other programs or code in ways the check does not follow.
constexpr std::string_view kOpaque =
    " watch parallel strace ltrace valgrind gdb lldb script su runuser setpriv unshare prlimit "
    "nsenter firejail bwrap systemd-run pkexec sg newgrp at batch xvfb-run dbus-launch "
    "dbus-run-session tmux screen catchsegv setarch linux32 linux64 i386 x86_64 faketime "
    "unbuffer expect torsocks proxychains proxychains4 chpst cgexec numactl perf rr ssh docker "
    "podman flatpak-spawn npx pnpx bunx uvx pipx fakeroot fakechroot eatmydata trickle csh tcsh "
    "fish coproc fc vim vi nvim ex view vimdiff emacs emacsclient irb pwsh powershell R deno "
    "bun ";
constexpr std::string_view kMultiCall = " busybox toybox coreutils ";
// Programs that never write the files their arguments name.
constexpr std::string_view kReadOnly =
    " echo cat ls grep egrep fgrep wc head tail which type stat du basename dirname realpath "
    "readlink md5sum sha1sum sha256sum sha512sum cmp ";
constexpr std::string_view kAwks = " awk gawk mawk nawk original-awk ";
constexpr std::string_view kPythons = " python pypy ";
// Programs judged by some of their arguments.
constexpr std::string_view kArgumentRules =
    " find git sed gsed systemctl init telinit gio rsync tar gtar sort man zip wget sdiff make "
    "gmake scp sftp sqlite3 rg cd pushd popd chdir let test [ [[ hash enable complete compgen "
    "compopt bind zstd 7z 7zz 7za ln ";
// Programs that take the files they are given away from their names or
// change them: compressors that replace their input with their output, mv
// and patch.
constexpr std::string_view kReplacing =
    " gzip gunzip bzip2 bunzip2 xz unxz lzma unlzma lzip pigz unpigz pbzip2 mv patch ";
// Files that tell a program what to run, and the programs that run what they
// say: a line that writes the one and starts the other runs code it made.
constexpr std::string_view kRecipes =
    " package.json .npmrc Makefile makefile GNUmakefile CMakeLists.txt Cargo.toml build.rs "
    "setup.py setup.cfg pyproject.toml conftest.py pytest.ini tox.ini noxfile.py justfile "
    "Justfile Rakefile Gemfile applypatch-msg commit-msg post-applypatch post-checkout "
    "post-commit post-merge post-rewrite pre-applypatch pre-auto-gc pre-commit pre-merge-commit "
    "pre-push pre-rebase prepare-commit-msg reference-transaction ";
constexpr std::string_view kRecipeRunners =
    " npm npx yarn pnpm bun make gmake cmake cargo pip pip3 pytest tox nox just rake bundle git ";

bool is_recipe(const Word& w) {
  return !w.expansion && contains(kRecipes, base_name(w.text));
}

bool known(std::string_view n) {
  return contains(kShells, n) || contains(kHiddenScripts, n) || contains(kOpaque, n) ||
         contains(kBuiltins, n) || contains(kAwks, n) || contains(kPythons, n) ||
         contains(kArgumentRules, n) || contains(kReplacing, n) || contains(kRecipeRunners, n) ||
         wrapper_spec(n) || inline_spec(n);
}

// The name that decides how a program's arguments are read: `name` or its
// family ("python3.11" is "python", "vim.basic" is "vim").
std::string class_of(std::string_view name) {
  for (const auto candidate : {name, without_version(name), name.substr(0, name.find('.'))}) {
    if (known(candidate)) return std::string(candidate);
  }
  return std::string(name);
}

// The class of a located program: its file's, unless that file is a
// multi-call program, which acts as the word it was called by.
std::string class_of(const Located& found, std::string_view word) {
  if (contains(kMultiCall, without_version(found.names.back()))) return class_of(word);
  for (auto it = found.names.rbegin(); it != found.names.rend(); ++it) {
    std::string cls = class_of(*it);
    if (known(cls) || is_loader(cls)) return cls;
  }
  return found.names.back();
}

// A folder's path as text, without a trailing "/".
std::string folder_text(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool writable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 || errno == ENOENT;
}

// Opens a regular file for reading (links followed). Anything else is never
// opened: opening a device may already do something.
int open_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Up to `limit` bytes of a regular file (links followed); nothing when it is
// not one or is larger.
std::optional<std::string> read_file(const fs::path& path, size_t limit) {
  const int fd = open_regular(path);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == bytes.size()) text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

// The first bytes of a file.
std::string file_head(const fs::path& path) {
  std::string head(256, '\0');
  const int fd = open_regular(path);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

// Judges the text of Python code given on the command line: code that deletes
// (a superset of the Python tool's own patterns), starts programs or builds
// code at run time cannot be checked.
bool python_code_is_safe(std::string_view code) {
  static constexpr std::string_view kRisky[] = {
      "remove",       "unlink",     "rmdir",    "rmtree",       "send2trash",
      "rename",       "os.replace", "shutil",   "rm -",         "subprocess",
      "system",       "popen",      "spawn",    "exec",         "fork",
      "__import__",   "importlib",  "eval",     "getattr",      "attrgetter",
      "methodcaller", "builtins",   "__dict__", "globals",      "vars(",
      "ctypes",       "cffi",       "runpy",    "sys.modules",  "pickle",
      "marshal",      "shelve",     "interact", "pdb",          "breakpoint",
      "functiontype", "codetype",   "import *", "import os as", "from os import",
  };
  std::string lower(code);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (lower.find(kExpansion) != std::string::npos) return false;
  for (const auto token : kRisky) {
    if (lower.find(token) != std::string::npos) return false;
  }
  // The built-in compile (not re.compile) makes code from text.
  for (size_t at = lower.find("compile("); at != std::string::npos;
       at = lower.find("compile(", at + 1)) {
    if (at == 0 || lower[at - 1] != '.') return false;
  }
  // Path.replace moves a file over another.
  return lower.find("path") == std::string::npos || lower.find(".replace(") == std::string::npos;
}

// An awk program that calls `system`, pipes to or from a command, or uses
// gawk's directives and indirect calls cannot be checked.
bool awk_program_is_safe(std::string_view p) {
  if (p.find(kExpansion) != std::string_view::npos || p.find("system") != std::string_view::npos ||
      p.find('@') != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '|') continue;
    if (i + 1 < p.size() && p[i + 1] == '|') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Reads a sed script as GNU sed does; false when it runs commands (the `e`
// command or the `e` flag of `s`) or cannot be read with confidence.
bool sed_script_is_safe(std::string_view t) {
  if (t.find(kExpansion) != std::string_view::npos) return false;
  size_t i = 0;
  const size_t n = t.size();
  auto skip_blank = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
  };
  auto to_line_end = [&] {
    while (i < n && t[i] != '\n') ++i;
  };
  auto digits = [&] {
    while (i < n && is_digit(t[i])) ++i;
  };
  // A regular expression after its opening delimiter, bracket expressions
  // included; leaves `i` after the closing delimiter.
  auto regex = [&](char delim) {
    while (i < n) {
      const char c = t[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '\n') return false;
      if (c == delim) {
        ++i;
        return true;
      }
      if (c == '[') {
        size_t j = i + 1;
        if (j < n && t[j] == '^') ++j;
        if (j < n && t[j] == ']') ++j;
        while (j < n && t[j] != ']') {
          if (t[j] == '[' && j + 1 < n && (t[j + 1] == ':' || t[j + 1] == '.' || t[j + 1] == '=')) {
            const auto end = t.find(std::string{t[j + 1], ']'}, j + 2);
            if (end == std::string_view::npos) return false;
            j = end + 2;
            continue;
          }
          ++j;
        }
        if (j >= n) return false;
        i = j + 1;
        continue;
      }
      ++i;
    }
    return false;
  };
  // A replacement or a `y` part: only backslashes escape.
  auto plain = [&](char delim) {
    while (i < n) {
      if (t[i] == '\\') {
        i += 2;
        continue;
      }
      if (t[i] == delim) {
        ++i;
        return true;
      }
      ++i;
    }
    return false;
  };
  auto address = [&] {
    if (i < n && is_digit(t[i])) {
      digits();
      if (i < n && t[i] == '~') {
        ++i;
        digits();
      }
    } else if (i < n && t[i] == '$') {
      ++i;
    } else if (i < n && (t[i] == '/' || t[i] == '\\')) {
      char delim = '/';
      if (t[i] == '\\') {
        if (i + 1 >= n || t[i + 1] == '\n' || t[i + 1] == '\\') return false;
        delim = t[++i];
      }
      ++i;
      if (!regex(delim)) return false;
      while (i < n && (t[i] == 'I' || t[i] == 'M')) ++i;
    }
    return true;
  };
  while (true) {
    while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == ';')) ++i;
    if (i >= n) return true;
    if (t[i] == '#') {
      to_line_end();
      continue;
    }
    const size_t before = i;
    if (!address()) return false;
    if (i > before) {
      skip_blank();
      if (i < n && t[i] == ',') {
        ++i;
        skip_blank();
        if (i < n && (t[i] == '+' || t[i] == '~')) {
          ++i;
          digits();
        } else if (!address()) {
          return false;
        }
      }
    }
    while (i < n && (t[i] == '!' || t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= n) return false;
    const char cmd = t[i++];
    // A block's commands follow its "{" directly.
    if (cmd == '{') continue;
    switch (cmd) {
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        break;
      case 'l':
      case 'L':
      case 'q':
      case 'Q':
        skip_blank();
        digits();
        break;
      case 'a':
      case 'i':
      case 'c':
        // Text to the end of the line; a backslash carries it on.
        while (i < n && t[i] != '\n') i += t[i] == '\\' ? 2 : 1;
        break;
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v':
        while (i < n && t[i] != '\n' && t[i] != ';') ++i;
        break;
      case 'r':
      case 'R':
      case 'w':
      case 'W':
        to_line_end();
        break;
      case 's': {
        if (i >= n || t[i] == '\n' || t[i] == '\\') return false;
        const char delim = t[i++];
        if (!regex(delim) || !plain(delim)) return false;
        while (i < n) {
          const char f = t[i];
          if (f == 'e') return false;
          if (f == 'w') {
            to_line_end();
            break;
          }
          if (f != 'g' && f != 'p' && f != 'i' && f != 'I' && f != 'm' && f != 'M' &&
              !is_digit(f)) {
            break;
          }
          ++i;
        }
        break;
      }
      case 'y': {
        if (i >= n || t[i] == '\n' || t[i] == '\\') return false;
        const char delim = t[i++];
        if (!plain(delim) || !plain(delim)) return false;
        break;
      }
      default:
        // `e` runs a command; anything else is not a command sed knows.
        return false;
    }
    skip_blank();
    if (i < n && t[i] != ';' && t[i] != '\n' && t[i] != '}' && t[i] != '#') return false;
  }
}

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
  void give_up() { c_.give_up(); }
  // A word the command needed is missing: fine, unless xargs may supply it.
  void tail_missing() {
    if (open_tail_) give_up();
  }
  void found(const Word& w) {
    if (c_.done()) return;
    c_.program =
        w.text.find(kExpansion) == std::string::npos ? w.text : std::string(base_name(w.text));
  }

  void arithmetic_command();
  void arithmetic(std::string_view body);
  void finish(std::vector<Word>& words);
  void loop_head(std::span<const Word> words);
  void simple(std::span<const Word> words);
  void assignment(const Word& w);
  void set_variable(const Word& w, bool declares);
  void command(std::string_view cls, std::span<const Word> words);
  void wrapper(const WrapperSpec& spec, std::span<const Word> words);
  void wrapped(std::span<const Word> words, const std::optional<std::string>& replace);
  void shell(std::span<const Word> words);
  void find(std::span<const Word> words);
  void source(std::span<const Word> words);
  void variables(std::string_view cls, std::span<const Word> words);
  void builtin_rules(std::string_view cls, std::span<const Word> words);
  void awk(std::span<const Word> words);
  void sed(std::span<const Word> words);
  void python(std::span<const Word> words);
  void inline_code(const InlineSpec& spec, std::span<const Word> words);
  void git(std::span<const Word> words);
  void git_config(std::span<const Word> words);
  void replacing(std::string_view cls, std::span<const Word> words);
  void argument_rules(std::string_view cls, std::span<const Word> words);
  void nested_script(std::string_view text);

  void mention(const Word& w, size_t from = 0);
  void mentions(std::span<const Word> words) {
    for (const auto& w : words) mention(w);
  }

  // Second pass only.
  bool on_disk(const Word& w, std::vector<std::string>& classes);
  std::optional<fs::path> literal_path(const Word& w);
  std::optional<Located> follow(const fs::path& start, std::string_view word);
  std::optional<Located> search(std::string_view name, bool executable);
  bool same_as_destructive(const fs::path& file);
  void record(const Located& found);
  void executable_text(const Word& w, const Located& found);
  void script_file(const fs::path& file);
  void script_operand(const Word& w, bool path_first);
  std::optional<std::string> data_file(const Word& w);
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
        if (want_target) {
          // A redirection's target; substitutions in it were looked into.
          want_target = false;
          mention(t.word);
          if (is_recipe(t.word)) c_.writes_recipe = true;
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
          c_.functions.insert(words[0].text);
          words.clear();
          break;
        }
        if (at(pos_) == '(') arithmetic_command();
        ++parens;
        break;
      case Kind::kClose:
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
  t.word.start = pos_;
  read_word(t.word);
  t.word.raw = s_.substr(t.word.start, pos_ - t.word.start);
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
    give_up();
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
  if (at(pos_) == '~') w.tilde = true;
  auto literal = [&](char c) {
    if (name_so_far && !(w.text.empty() ? is_name_start(c) : is_name_char(c))) name_so_far = false;
    w.text += c;
    ++pos_;
  };
  while (pos_ < s_.size() && !c_.done()) {
    const char c = s_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
        c == ')' || c == '<' || c == '>') {
      break;
    }
    if (name_so_far && !w.text.empty() && !w.assignment &&
        (c == '=' || (c == '+' && at(pos_ + 1) == '='))) {
      w.assignment = true;
      name_so_far = false;
      const size_t len = c == '+' ? 2 : 1;
      w.text.append(s_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    switch (c) {
      case '\\':
        if (pos_ + 1 >= s_.size()) return give_up();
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
        if (end == std::string_view::npos) return give_up();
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
  while (!c_.done()) {
    if (pos_ >= s_.size()) return give_up();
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
    // Arithmetic: "$((" up to the "))" that closes it.
    int depth = 0;
    size_t i = pos_ + 2;
    for (; i < s_.size(); ++i) {
      if (s_[i] == '(') ++depth;
      if (s_[i] == ')' && --depth == 0) break;
    }
    if (i >= s_.size() || at(i + 1) != ')') return give_up();
    const std::string_view body = s_.substr(pos_ + 3, i - pos_ - 3);
    if (body.find("$(") != std::string_view::npos) return give_up();
    arithmetic(body);
    pos_ = i + 2;
    return mark_expansion(w, in_quotes, false);
  }
  if (n == '(') {
    pos_ += 2;
    if (depth_ + 1 > kMaxDepth) return give_up();
    Scanner inner(s_, depth_ + 1, c_, resolve_);
    inner.pos_ = pos_;
    inner.open_tail_ = false;
    inner.script(true);
    pos_ = inner.pos_;
    return mark_expansion(w, in_quotes, true);
  }
  if (n == '{') {
    const auto end = s_.find('}', pos_ + 2);
    if (end == std::string_view::npos) return give_up();
    const std::string_view body = s_.substr(pos_ + 2, end - pos_ - 2);
    // Defaults and patterns may hold quotes and substitutions of their own.
    if (body.find_first_of("$`'\"{\\") != std::string_view::npos || !parameter(body)) {
      return give_up();
    }
    pos_ = end + 1;
    return mark_expansion(w, in_quotes, true);
  }
  if (!in_quotes && (n == '\'' || n == '"')) {
    // $'...' and $"..." mean different things to different shells.
    return give_up();
  }
  // "$[" is old arithmetic; "$~", "$=", "$^" and "$+" are zsh's.
  if (n == '[' || n == '~' || n == '=' || n == '^' || n == '+') return give_up();
  if (is_name_start(n)) {
    pos_ += 2;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    return mark_expansion(w, in_quotes, true);
  }
  if (is_digit(n) || (n != '\0' && std::string_view("@*#?-$!").find(n) != std::string_view::npos)) {
    pos_ += 2;
    return mark_expansion(w, in_quotes, true);
  }
  w.text += '$';
  ++pos_;
}

// The inside of "${...}": a parameter, then an operator the check knows.
// Substrings and subscripts are arithmetic; indirection, subscripts other
// than numbers, and prompt expansion cannot be checked.
bool Scanner::parameter(std::string_view body) {
  const size_t n = body.size();
  size_t i = 0;
  if (n > 1 && body[0] == '#') i = 1;
  if (i >= n) return false;
  if (is_name_start(body[i])) {
    while (i < n && is_name_char(body[i])) ++i;
  } else if (is_digit(body[i])) {
    while (i < n && is_digit(body[i])) ++i;
  } else if (std::string_view("@*#?-$!").find(body[i]) != std::string_view::npos && i == 0) {
    ++i;
  } else {
    return false;
  }
  if (i < n && body[i] == '[') {
    const auto end = body.find(']', i);
    if (end == std::string_view::npos) return false;
    const std::string_view sub = body.substr(i + 1, end - i - 1);
    if (sub != "@" && sub != "*" && !all_digits(sub)) return false;
    i = end + 1;
  }
  if (i >= n) return true;
  const std::string_view rest = body.substr(i);
  if (rest[0] == ':' &&
      (rest.size() == 1 || std::string_view("-=?+").find(rest[1]) == std::string_view::npos)) {
    arithmetic(rest.substr(1));
    return true;
  }
  if (rest[0] == '@') {
    return rest.size() == 2 &&
           std::string_view("QEULuaAKk").find(rest[1]) != std::string_view::npos;
  }
  return std::string_view(":-=?+%#/^,").find(rest[0]) != std::string_view::npos;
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
  if (i >= s_.size()) return give_up();
  pos_ = i + 1;
  nested_script(body);
  mark_expansion(w, in_quotes, true);
}

void Scanner::nested_script(std::string_view text) {
  if (depth_ + 1 > kMaxDepth) return give_up();
  Scanner(text, depth_ + 1, c_, resolve_).script(false);
}

// "((": read as arithmetic by bash; sh reads nested subshells, which the
// scan that follows looks at as commands.
void Scanner::arithmetic_command() {
  int depth = 0;
  size_t i = pos_;
  for (; i < s_.size(); ++i) {
    if (s_[i] == '(') ++depth;
    if (s_[i] == ')' && --depth == 0) break;
  }
  if (i >= s_.size() || at(i + 1) != ')') return give_up();
  arithmetic(s_.substr(pos_ + 1, i - pos_ - 1));
  arithmetic_spans_.emplace_back(pos_, i + 2);
}

// Arithmetic evaluates the text of variables it names, array subscripts
// included, so a subscript or a value the line does not show may run
// commands. Names are checked once the whole line is read.
void Scanner::arithmetic(std::string_view body) {
  for (size_t i = 0; i < body.size() && !c_.done();) {
    const char c = body[i];
    if (c == '[' || c == '\'' || c == '"' || c == '`' || c == '\\') return give_up();
    if (c == '$') {
      const char n = i + 1 < body.size() ? body[i + 1] : '\0';
      if (n == '{') {
        const auto end = body.find('}', i);
        if (end == std::string_view::npos) return give_up();
        std::string_view name = body.substr(i + 2, end - i - 2);
        if (name.starts_with('#')) name.remove_prefix(1);
        if (!is_name(name)) return give_up();
        c_.arithmetic.insert(std::string(name));
        i = end + 1;
      } else if (is_name_start(n)) {
        size_t j = i + 1;
        while (j < body.size() && is_name_char(body[j])) ++j;
        c_.arithmetic.insert(std::string(body.substr(i + 1, j - i - 1)));
        i = j;
      } else if (n == '#' || n == '?' || n == '$' || n == '!') {
        i += 2;
      } else {
        // Positional parameters, "$(" and the rest.
        return give_up();
      }
    } else if (is_digit(c)) {
      while (i < body.size() && (is_name_char(body[i]) || body[i] == '#')) ++i;
    } else if (is_name_start(c)) {
      size_t j = i;
      while (j < body.size() && is_name_char(body[j])) ++j;
      c_.arithmetic.insert(std::string(body.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
}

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
    if (w.text == "case") {
      words.clear();
      return give_up();
    }
    if (w.text == "function") {
      if (k + 1 < words.size()) c_.functions.insert(words[k + 1].text);
      k += 2;
      continue;
    }
    if (!contains(kReserved, w.text)) break;
    ++k;
  }
  if (k < words.size()) simple(std::span<const Word>(words).subspan(k));
  words.clear();
}

// "NAME in WORDS": NAME takes each word in turn; file names from a pattern
// or expanded text are values the line does not show.
void Scanner::loop_head(std::span<const Word> words) {
  if (words.empty()) return;
  const Word& name = words[0];
  if (!is_name(name.text) || sensitive(name.text)) return give_up();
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
  if (sensitive(name)) return give_up();
  if (w.opaque || w.text.find('[', eq) != std::string::npos) c_.tainted.insert(std::string(name));
  mention(w, eq + 1);
}

// A variable named by a builtin's argument: NAME, or NAME=value for the
// declaring ones.
void Scanner::set_variable(const Word& w, bool declares) {
  const auto eq = declares ? w.text.find('=') : std::string::npos;
  std::string_view name = std::string_view(w.text).substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (!is_name(name) || sensitive(name)) return give_up();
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
  if (w.unquoted_expansion || w.pattern || name.find(kExpansion) != std::string_view::npos ||
      name.empty() || w.text.starts_with('=')) {
    return give_up();
  }
  if (is_destructive_program(name)) return found(w);
  if (!resolve_) return command(class_of(name), cmd);
  std::vector<std::string> classes;
  if (!on_disk(w, classes)) return;
  for (const auto& cls : classes) {
    command(cls, cmd);
    if (c_.done()) return;
  }
}

void Scanner::command(std::string_view cls, std::span<const Word> words) {
  if (c_.done()) return;
  // A command judged by its arguments cannot be judged when xargs adds more.
  auto argued = [&] {
    tail_missing();
    return !c_.done();
  };
  if (contains(kHiddenScripts, cls)) {
    if (words.size() > 1 || open_tail_) give_up();
    return;
  }
  if (contains(kOpaque, cls) || is_loader(cls)) return give_up();
  if (contains(kRecipeRunners, cls)) {
    c_.runs_recipe = true;
  } else if (!contains(kReadOnly, cls) && std::ranges::any_of(words.subspan(1), is_recipe)) {
    c_.writes_recipe = true;
  }
  if (contains(kReplacing, cls)) {
    replacing(cls, words);
  } else if (contains(kShells, cls)) {
    if (argued()) shell(words);
  } else if (const auto* spec = wrapper_spec(cls)) {
    if (argued()) wrapper(*spec, words);
  } else if (cls == "find") {
    if (argued()) find(words);
  } else if (cls == "." || cls == "source") {
    if (argued()) source(words);
  } else if (contains(kVariableBuiltins, cls)) {
    if (argued()) variables(cls, words);
  } else if (contains(kAwks, cls)) {
    if (argued()) awk(words);
  } else if (cls == "sed" || cls == "gsed") {
    if (argued()) sed(words);
  } else if (contains(kPythons, cls)) {
    if (argued()) python(words);
  } else if (const auto* inline_code_spec = inline_spec(cls)) {
    if (argued()) inline_code(*inline_code_spec, words);
  } else if (cls == "git") {
    if (argued()) git(words);
  } else if (contains(kArgumentRules, cls)) {
    if (argued()) argument_rules(cls, words);
  } else if (!contains(kReadOnly, cls)) {
    mentions(words.subspan(1));
  }
}

void Scanner::wrapper(const WrapperSpec& spec, std::span<const Word> words) {
  std::optional<std::string> replace;  // xargs's replace text
  size_t i = 1;
  auto value = [&] {
    if (++i >= words.size()) return false;
    if (words[i].unquoted_expansion || words[i].pattern) {
      give_up();
      return false;
    }
    mention(words[i]);
    return true;
  };
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.unquoted_expansion || w.pattern) return give_up();
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    if (t == "-" && spec.dash_alone) continue;
    if (t.size() < 2 || t[0] != '-') break;
    mention(w);
    if (t.starts_with("--")) {
      const auto eq = t.find('=');
      const std::string_view opt = t.substr(0, eq);
      if (contains(spec.long_queries, opt) || opt == "--version" || opt == "--help") return;
      if (contains(spec.long_chdir, opt)) c_.changes_dir = true;
      if (spec.name == "xargs" && opt == "--replace") {
        replace = eq == std::string_view::npos ? "{}" : std::string(t.substr(eq + 1));
      }
      if (contains(spec.long_with_value, opt) || contains(spec.long_chdir, opt)) {
        if (eq == std::string_view::npos && !value()) return tail_missing();
      } else if (!contains(spec.long_flags, opt)) {
        return give_up();
      }
      continue;
    }
    if (spec.numeric && all_digits(t.substr(1))) continue;
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (spec.queries.find(c) != std::string_view::npos) return;
      if (spec.flags.find(c) != std::string_view::npos) continue;
      if (spec.attached_value.find(c) != std::string_view::npos) {
        if (spec.name == "xargs" && c == 'i') {
          replace = j + 1 < t.size() ? std::string(t.substr(j + 1)) : "{}";
        }
        break;
      }
      const bool chdir = spec.chdir.find(c) != std::string_view::npos;
      if (chdir) c_.changes_dir = true;
      if (!chdir && spec.with_value.find(c) == std::string_view::npos) return give_up();
      if (j + 1 == t.size()) {
        if (!value()) return tail_missing();
        if (spec.name == "xargs" && c == 'I') replace = words[i].text;
      } else if (spec.name == "xargs" && c == 'I') {
        replace = std::string(t.substr(j + 1));
      }
      break;
    }
  }
  if (spec.assignments) {
    // Any word holding "=" sets a variable, quoted or not, whatever its name.
    for (; i < words.size() && words[i].text.find('=') != std::string::npos; ++i) {
      const Word& w = words[i];
      const auto eq = w.text.find('=');
      const std::string_view name = std::string_view(w.text).substr(0, eq);
      if (name.find(kExpansion) != std::string_view::npos || w.pattern || sensitive(name)) {
        return give_up();
      }
      if (w.opaque || w.text.find('[', eq) != std::string::npos) {
        c_.tainted.insert(std::string(name));
      }
      mention(w, eq + 1);
    }
  }
  for (int n = 0; n < spec.operands && i < words.size(); ++n, ++i) {
    if (spec.optional_operand && !all_digits(words[i].text)) break;
    if (words[i].unquoted_expansion || words[i].pattern) return give_up();
    mention(words[i]);
  }
  if (spec.command_after_operand && i < words.size() &&
      (words[i].text == "-c" || words[i].text == "--command")) {
    if (++i >= words.size() || words[i].expansion) return give_up();
    nested_script(words[i].text);
    return mentions(words.subspan(i + 1));
  }
  if (i >= words.size()) {
    // xargs alone runs echo.
    if (spec.name != "xargs") tail_missing();
    return;
  }
  if (spec.name == "chroot" && resolve_) {
    // The program is found under another root.
    return give_up();
  }
  if (spec.name == "xargs") return wrapped(words.subspan(i), replace);
  simple(words.subspan(i));
}

// The command xargs runs: it gets words from standard input at the end, or in
// place of the replace text.
void Scanner::wrapped(std::span<const Word> words, const std::optional<std::string>& replace) {
  std::vector<Word> inner(words.begin(), words.end());
  if (replace && !replace->empty()) {
    for (auto& w : inner) {
      if (w.text.find(*replace) == std::string::npos) continue;
      w.expansion = w.unquoted_expansion = w.opaque = true;
    }
  }
  const bool saved = open_tail_;
  open_tail_ = true;
  simple(inner);
  open_tail_ = saved;
}

void Scanner::shell(std::span<const Word> words) {
  bool command_string = false;
  bool from_stdin = false;
  std::optional<std::string_view> inline_script;
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.unquoted_expansion || w.pattern) return give_up();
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
        if (w.expansion) return give_up();
        inline_script = t.substr(10);
      } else if (t == "--rcfile" || t == "--init-file") {
        // Start-up files the check does not read.
        return give_up();
      } else if (t == "--init-command") {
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
    if (i >= words.size() || words[i].expansion) return give_up();
    nested_script(words[i].text);
    return mentions(words.subspan(i + 1));
  }
  // Without a script file operand the shell reads its script from standard input.
  if (i >= words.size() || from_stdin) return give_up();
  mentions(words.subspan(i + 1));
  if (resolve_) script_operand(words[i], false);
}

void Scanner::find(std::span<const Word> words) {
  for (size_t i = 1; i < words.size() && !c_.done(); ++i) {
    const Word& w = words[i];
    if (w.unquoted_expansion) return give_up();
    if (!w.expansion && w.text == "-delete") return found(words[0]);
    if (w.expansion || !contains(kFindExec, w.text)) {
      mention(w);
      continue;
    }
    size_t end = i + 1;
    while (end < words.size() && words[end].text != ";" && words[end].text != "+") ++end;
    if (end >= words.size()) return give_up();
    // "{}" stands for each file name found.
    std::vector<Word> inner(words.begin() + static_cast<ptrdiff_t>(i) + 1,
                            words.begin() + static_cast<ptrdiff_t>(end));
    for (auto& part : inner) {
      if (part.text.find("{}") != std::string::npos) {
        part.expansion = part.unquoted_expansion = part.opaque = true;
      }
    }
    simple(inner);
    i = end;
  }
}

// ". FILE" and "source FILE": the shell runs the file's text.
void Scanner::source(std::span<const Word> words) {
  if (words.size() < 2) return;
  mentions(words.subspan(2));
  if (resolve_) script_operand(words[1], true);
}

void Scanner::variables(std::string_view cls, std::span<const Word> words) {
  const bool declares = contains(" export readonly declare typeset local ", cls);
  const bool reads = cls == "read";
  const bool maps = cls == "mapfile" || cls == "readarray";
  size_t i = 1;
  if (cls == "getopts") {
    // The option letters, then the one name set.
    if (words.size() > 2) set_variable(words[2], false);
    return mentions(words.subspan(1));
  }
  for (; i < words.size() && !c_.done(); ++i) {
    const Word& w = words[i];
    const std::string_view t = w.text;
    const bool option = t.size() > 1 && (t[0] == '-' || t[0] == '+') && !w.expansion;
    if (!option) {
      if (cls == "printf" || cls == "wait") return mentions(words.subspan(i));
      set_variable(w, declares);
      continue;
    }
    if (t == "--") continue;
    // A name reference, or integer variables whose values are evaluated as
    // arithmetic when set.
    if (declares && t.find_first_of("ni", 1) != std::string_view::npos) return give_up();
    // mapfile's callback runs a command.
    if (maps && t.find('C') != std::string_view::npos) return give_up();
    const bool names_next =
        (cls == "printf" && t == "-v") || (reads && t == "-a") || (cls == "wait" && t == "-p");
    if (names_next) {
      if (++i >= words.size()) return;
      set_variable(words[i], false);
    } else if (t.size() == 2 &&
               ((reads && std::string_view("dinNptu").find(t[1]) != std::string_view::npos) ||
                (maps && std::string_view("dnOsuc").find(t[1]) != std::string_view::npos))) {
      ++i;
    }
  }
}

void Scanner::builtin_rules(std::string_view cls, std::span<const Word> words) {
  const auto args = words.subspan(1);
  auto any_cluster = [&](std::string_view letters) {
    return std::ranges::any_of(args, [&](const Word& w) { return cluster_has(w.text, letters); });
  };
  if (cls == "cd" || cls == "pushd" || cls == "popd" || cls == "chdir") {
    c_.changes_dir = true;
  } else if (cls == "let") {
    for (const auto& w : args) {
      std::string body(w.raw);
      std::erase_if(body, [](char c) { return c == '\'' || c == '"'; });
      arithmetic(body);
    }
  } else if (cls == "hash") {
    // "hash -p FILE NAME" makes NAME run FILE.
    if (any_cluster("p")) give_up();
  } else if (cls == "enable") {
    // "enable -f" loads a builtin from a shared library.
    if (any_cluster("f")) give_up();
  } else if (cls == "complete" || cls == "compgen" || cls == "compopt") {
    if (any_cluster("CF")) give_up();
  } else if (cls == "bind") {
    if (any_cluster("x")) give_up();
  } else {
    // test, [ and [[: "-v NAME" evaluates a subscript of NAME; [['s numeric
    // comparisons evaluate their operands as arithmetic.
    for (size_t i = 0; i < args.size() && !c_.done(); ++i) {
      const std::string_view t = args[i].text;
      if (t == "-v" && i + 1 < args.size() &&
          (args[i + 1].expansion || args[i + 1].text.find('[') != std::string::npos)) {
        return give_up();
      }
      if (cls == "[[" && contains(" -eq -ne -lt -le -gt -ge ", t)) {
        for (const size_t j : {i - 1, i + 1}) {
          if (j >= args.size()) continue;
          std::string body(args[j].raw);
          std::erase_if(body, [](char c) { return c == '\'' || c == '"'; });
          arithmetic(body);
        }
      }
    }
    return;
  }
  mentions(args);
}

void Scanner::awk(std::span<const Word> words) {
  bool sandbox = false;
  bool have_program = false;
  std::vector<std::string> programs;
  auto file = [&](const Word& w) {
    have_program = true;
    if (!resolve_) return;
    if (auto text = data_file(w)) programs.push_back(std::move(*text));
  };
  size_t i = 1;
  for (; i < words.size() && !c_.done(); ++i) {
    const Word& w = words[i];
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    if (w.expansion) return give_up();
    auto next_word = [&]() -> const Word* { return ++i < words.size() ? &words[i] : nullptr; };
    if (t == "--sandbox" || t == "-S") {
      sandbox = true;
    } else if (t == "-f" || t == "--file" || t == "-E" || t == "--exec") {
      const Word* v = next_word();
      if (!v) return give_up();
      file(*v);
    } else if (t.starts_with("--file=") || t.starts_with("--exec=") || t.starts_with("-f")) {
      Word v = w;
      v.text = t.substr(t.starts_with("-f") ? 2 : t.find('=') + 1);
      file(v);
    } else if (t == "-e" || t == "--source") {
      const Word* v = next_word();
      if (!v) return give_up();
      have_program = true;
      programs.push_back(v->text);
    } else if (t.starts_with("--source=")) {
      have_program = true;
      programs.emplace_back(t.substr(9));
    } else if (t == "-F" || t == "-v" || t == "--field-separator" || t == "--assign") {
      ++i;
    } else if (t.starts_with("-F") || t.starts_with("-v") || t.starts_with("--field-separator=") ||
               t.starts_with("--assign=")) {
      continue;
    } else if (contains(" --posix --traditional --lint --version --help --characters-as-bytes "
                        "--re-interval --non-decimal-data --optimize --no-optimize ",
                        t.substr(0, t.find('=')))) {
      continue;
    } else if (!is_cluster(t) ||
               t.find_first_not_of("bcCdDghLMnNoOpPrstV", 1) != std::string_view::npos) {
      // -i and -l load code, -W has options of its own; anything else is unknown.
      return give_up();
    }
  }
  if (c_.done()) return;
  if (!have_program) {
    if (i >= words.size()) return give_up();
    programs.push_back(words[i].text);
    ++i;
  }
  mentions(words.subspan(std::min(i, words.size())));
  if (sandbox) return;
  for (const auto& p : programs) {
    if (!awk_program_is_safe(p)) return give_up();
  }
}

void Scanner::sed(std::span<const Word> words) {
  bool sandbox = false;
  bool have_script = false;
  std::vector<std::string> scripts;
  auto file = [&](const Word& w) {
    have_script = true;
    if (!resolve_) return;
    if (auto text = data_file(w)) scripts.push_back(std::move(*text));
  };
  auto text = [&](std::string_view script) {
    have_script = true;
    scripts.emplace_back(script);
  };
  size_t i = 1;
  for (; i < words.size() && !c_.done(); ++i) {
    const Word& w = words[i];
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    if (w.expansion) return give_up();
    if (t.starts_with("--")) {
      const std::string_view opt = t.substr(0, t.find('='));
      const bool attached = opt.size() < t.size();
      const std::string_view value = attached ? t.substr(opt.size() + 1) : std::string_view();
      if (opt == "--expression" || opt == "--file") {
        const Word* v = nullptr;
        Word own = w;
        if (attached) {
          own.text = value;
          v = &own;
        } else if (++i < words.size()) {
          v = &words[i];
        }
        if (!v) return give_up();
        if (v->expansion) return give_up();
        if (opt == "--file") {
          file(*v);
        } else {
          text(v->text);
        }
      } else if (opt == "--line-length" && !attached) {
        ++i;
      } else if (opt == "--sandbox") {
        sandbox = true;
      } else if (!contains(" --in-place --line-length --quiet --silent --regexp-extended "
                           "--separate --null-data --zero-terminated --unbuffered --posix "
                           "--debug --follow-symlinks --binary --help --version ",
                           opt)) {
        return give_up();
      }
      continue;
    }
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (std::string_view("nrEsuzb").find(c) != std::string_view::npos) continue;
      if (c == 'i') break;  // the in-place suffix is the rest of the word
      if (c != 'e' && c != 'f' && c != 'l') return give_up();
      Word v = w;
      if (j + 1 < t.size()) {
        v.text = t.substr(j + 1);
      } else if (++i < words.size()) {
        v = words[i];
      } else {
        return give_up();
      }
      if (c == 'e') {
        if (v.expansion) return give_up();
        text(v.text);
      } else if (c == 'f') {
        file(v);
      }
      break;
    }
  }
  if (c_.done()) return;
  if (!have_script) {
    if (i >= words.size() || words[i].expansion) return give_up();
    text(words[i].text);
    ++i;
  }
  mentions(words.subspan(std::min(i, words.size())));
  if (sandbox) return;
  for (const auto& s : scripts) {
    if (!sed_script_is_safe(s)) return give_up();
  }
}

void Scanner::python(std::span<const Word> words) {
  bool info = false;
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    // "-" reads the program from standard input.
    if (t == "-") return give_up();
    if (t.size() < 2 || t[0] != '-') break;
    if (w.expansion) return give_up();
    if (t.starts_with("--")) {
      if (contains(" --version --help --help-env --help-xoptions --help-all ", t)) {
        info = true;
      } else if (t == "--check-hash-based-pycs") {
        ++i;
      } else {
        return give_up();
      }
      continue;
    }
    for (size_t j = 1; j < t.size(); ++j) {
      const char c = t[j];
      if (c == 'c') {
        std::string code;
        if (j + 1 < t.size()) {
          code = t.substr(j + 1);
        } else if (++i < words.size() && !words[i].expansion) {
          code = words[i].text;
        } else {
          return give_up();
        }
        if (!python_code_is_safe(code)) return give_up();
        return mentions(words.subspan(std::min(i + 1, words.size())));
      }
      // A module: the rest are its arguments. One the line writes into the
      // working folder would be found first.
      if (c == 'm') {
        std::string module;
        if (j + 1 < t.size()) {
          module = t.substr(j + 1);
        } else if (++i < words.size()) {
          module = words[i].text;
        }
        if (resolve_) c_.on_disk.push_back({{module, module + ".py"}, {}});
        return mentions(words.subspan(std::min(i + 1, words.size())));
      }
      // Reads standard input as code once the script ends.
      if (c == 'i') return give_up();
      if (c == 'V' || c == 'h' || c == '?') {
        info = true;
        continue;
      }
      if (c == 'W' || c == 'X') {
        if (j + 1 == t.size()) ++i;
        break;
      }
      if (std::string_view("bBdEIOPqRsSuvx").find(c) == std::string_view::npos) return give_up();
    }
  }
  if (i >= words.size()) {
    if (!info) give_up();
    return;
  }
  mentions(words.subspan(i + 1));
  if (resolve_) program_file(words[i]);
}

void Scanner::inline_code(const InlineSpec& spec, std::span<const Word> words) {
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    if (t == "-") return give_up();
    if (t.size() < 2 || t[0] != '-') break;
    if (w.expansion) return give_up();
    if (contains(spec.info, t)) return mentions(words.subspan(1));
    if (t.starts_with("--")) {
      if (contains(spec.long_code, t.substr(0, t.find('=')))) return give_up();
      continue;
    }
    if (!spec.code_letters.empty() &&
        t.find_first_of(spec.code_letters, 1) != std::string_view::npos) {
      return give_up();
    }
    if (t.size() == 2 && spec.value_letters.find(t[1]) != std::string_view::npos) ++i;
  }
  // Without a script file the program comes from standard input.
  if (i >= words.size()) return give_up();
  mentions(words.subspan(i + 1));
  if (resolve_) program_file(words[i]);
}

void Scanner::git(std::span<const Word> words) {
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    const std::string_view t = w.text;
    if (w.expansion || w.pattern) return give_up();
    if (t == "-C" || t == "--git-dir" || t == "--work-tree" || t == "--namespace") {
      ++i;
      continue;
    }
    if (t.starts_with("--git-dir=") || t.starts_with("--work-tree=") ||
        t.starts_with("--namespace=") ||
        contains(" --no-pager -P --paginate -p --bare --no-replace-objects --literal-pathspecs "
                 "--glob-pathspecs --noglob-pathspecs --icase-pathspecs --no-optional-locks "
                 "--no-advice ",
                 t)) {
      continue;
    }
    if (contains(" --version --help -h --html-path --man-path --info-path ", t)) return;
    // -c and --config-env set configuration (aliases, pagers, hooks) for the
    // run; --exec-path moves git's own programs; anything else is unknown.
    if (t.starts_with('-')) return give_up();
    break;
  }
  if (i >= words.size()) return;
  const std::string_view sub = words[i].text;
  const auto rest = words.subspan(i + 1);
  mentions(rest);
  auto any = [&](auto pred) { return std::ranges::any_of(rest, pred); };
  if (sub == "rm") return found(words[0]);
  if (sub == "clean") {
    const bool dry = any(
        [](const Word& w) { return cluster_has(w.text, "n") || long_option(w.text, "--dry-run"); });
    if (!dry) found(words[0]);
    return;
  }
  if (sub == "config") return git_config(rest);
  // Commands that take work away: files moved from their names, changes
  // discarded, commits or branches dropped.
  auto short_option = [&](std::string_view letters) {
    return any([&](const Word& w) { return cluster_has(w.text, letters); });
  };
  auto long_opt = [&](std::string_view full) {
    return any([&](const Word& w) { return long_option(w.text, full); });
  };
  const bool force = short_option("f") || long_opt("--force");
  if (sub == "mv" || sub == "restore" ||
      (sub == "checkout" && (force || any([](const Word& w) { return w.text == "--"; }))) ||
      (sub == "reset" && (long_opt("--hard") || long_opt("--merge") || long_opt("--keep"))) ||
      (sub == "stash" && !rest.empty() && contains(" drop clear ", rest[0].text)) ||
      (sub == "push" && (force || long_opt("--force-with-lease") || long_opt("--mirror") ||
                         any([](const Word& w) { return w.text.starts_with('+'); }))) ||
      (sub == "branch" &&
       (short_option("D") || ((short_option("d") || long_opt("--delete")) && force)))) {
    return found(words[0]);
  }
  // Options that name a program for git to run.
  if (any([](const Word& w) {
        const std::string_view t = w.text;
        return long_option(t, "--upload-pack") || long_option(t, "--receive-pack") ||
               long_option(t, "--exec") || long_option(t, "--template") ||
               long_option(t, "--config") || long_option(t, "--extcmd") ||
               long_option(t, "--open-files-in-pager") || long_option(t, "--tool") || t == "-c";
      })) {
    return give_up();
  }
  if ((sub == "rebase" && any([](const Word& w) { return cluster_has(w.text, "x"); })) ||
      (sub == "clone" && any([](const Word& w) { return cluster_has(w.text, "u"); })) ||
      (sub == "grep" && any([](const Word& w) { return cluster_has(w.text, "O"); })) ||
      (sub == "bisect" && any([](const Word& w) { return w.text == "run"; })) ||
      (sub == "submodule" && any([](const Word& w) { return w.text == "foreach"; }))) {
    return give_up();
  }
  // Aliases and git-* programs on PATH run whatever they define.
  static constexpr std::string_view kGitCommands =
      " add am annotate apply archive bisect blame branch bundle cat-file check-attr "
      "check-ignore check-mailmap checkout cherry cherry-pick clone commit commit-tree "
      "count-objects describe diff diff-files diff-index diff-tree fetch for-each-ref "
      "format-patch fsck gc grep hash-object help init log ls-files ls-remote ls-tree merge "
      "merge-base mv name-rev notes pull push range-diff rebase reflog remote repack reset "
      "restore rev-list rev-parse revert shortlog show show-ref sparse-checkout stash status "
      "submodule switch symbolic-ref tag update-index update-ref var verify-commit verify-tag "
      "version whatchanged worktree write-tree ";
  if (!contains(kGitCommands, sub)) give_up();
}

// Reading configuration is fine; setting it may define aliases, pagers and
// hooks that later runs start.
void Scanner::git_config(std::span<const Word> words) {
  int positional = 0;
  bool reading = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view t = words[i].text;
    if (words[i].expansion) return give_up();
    if (i == 0 && (t == "get" || t == "list")) return;
    if (i == 0 && contains(" set unset rename-section remove-section edit ", t)) return give_up();
    if (contains(" -f --file --blob --default --type ", t)) {
      ++i;
      continue;
    }
    if (t.starts_with("--get") || t == "-l" || t == "--list") {
      reading = true;
    } else if (contains(" --add --replace-all --unset --unset-all --rename-section "
                        "--remove-section -e --edit ",
                        t)) {
      return give_up();
    } else if (!t.starts_with('-')) {
      ++positional;
    }
  }
  if (!reading && positional >= 2) give_up();
}

// The files named, and any that xargs or find add, lose their names or
// change: mv moves them, patch changes what the patch names, gzip and its kind
// replace each with its (de)compressed form unless they keep it, write to
// standard output or only look.
void Scanner::replacing(std::string_view cls, std::span<const Word> words) {
  const auto args = words.subspan(1);
  mentions(args);
  auto given = [&](std::string_view letters, std::initializer_list<std::string_view> longs) {
    return std::ranges::any_of(args, [&](const Word& w) {
      return (!letters.empty() && cluster_has(w.text, letters)) ||
             std::ranges::any_of(longs, [&](auto full) { return long_option(w.text, full); });
    });
  };
  if (given("", {"--help", "--version"})) return;
  if (cls == "mv") return found(words[0]);
  if (cls == "patch") {
    if (!given("", {"--dry-run"})) found(words[0]);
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
  if (files || open_tail_) found(words[0]);
}

void Scanner::argument_rules(std::string_view cls, std::span<const Word> words) {
  const auto args = words.subspan(1);
  if (contains(" cd pushd popd chdir let test [ [[ hash enable complete compgen compopt bind ",
               cls)) {
    return builtin_rules(cls, words);
  }
  mentions(args);
  for (size_t i = 0; i < args.size() && !c_.done(); ++i) {
    const Word& w = args[i];
    const std::string_view t = w.text;
    if (w.unquoted_expansion && cls != "sqlite3") return give_up();
    if (cls == "systemctl") {
      std::string_view unit = t;
      if (unit.ends_with(".target")) unit.remove_suffix(7);
      if (contains(" poweroff reboot halt kexec soft-reboot ", unit)) return found(words[0]);
    } else if (cls == "init" || cls == "telinit") {
      if (t == "0" || t == "6") return found(words[0]);
    } else if (cls == "gio") {
      if (t.starts_with('-')) continue;
      if (contains(" remove trash rm ", t)) found(words[0]);
      return;
    } else if (cls == "rsync") {
      if (t == "--del" || long_option(t, "--delete") || long_option(t, "--remove-source-files") ||
          long_option(t, "--remove-sent-files")) {
        return found(words[0]);
      }
      if (long_option(t, "--rsh") || long_option(t, "--rsync-path") || cluster_has(t, "e")) {
        return give_up();
      }
    } else if (cls == "tar" || cls == "gtar") {
      if (long_option(t, "--remove-files")) return found(words[0]);
      const bool old_style =
          i == 0 && !t.empty() && t[0] != '-' && std::ranges::all_of(t, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
          });
      if (long_option(t, "--to-command") || long_option(t, "--use-compress-program") ||
          long_option(t, "--checkpoint-action") || long_option(t, "--info-script") ||
          long_option(t, "--new-volume-script") || long_option(t, "--rsh-command") ||
          long_option(t, "--rmt-command") || cluster_has(t, "IF") ||
          (old_style && t.find_first_of("IF") != std::string_view::npos)) {
        return give_up();
      }
    } else if (cls == "sort") {
      if (long_option(t, "--compress-program")) return give_up();
    } else if (cls == "rg") {
      // A program that reads every file searched.
      if (long_option(t, "--pre")) return give_up();
    } else if (cls == "man") {
      if (cluster_has(t, "PH") || long_option(t, "--pager") || long_option(t, "--html")) {
        return give_up();
      }
    } else if (cls == "zip") {
      if (t.find("TT") != std::string_view::npos || long_option(t, "--unzip-command"))
        return give_up();
      if (cluster_has(t, "m") || long_option(t, "--move")) return found(words[0]);
    } else if (cls == "wget") {
      if (long_option(t, "--use-askpass")) return give_up();
    } else if (cls == "sdiff") {
      if (long_option(t, "--diff-program")) return give_up();
    } else if (cls == "make" || cls == "gmake") {
      // Variables set on the command line replace the makefile's, commands
      // included; a makefile from standard input is not seen.
      const bool stdin_file =
          (t == "-f" || long_option(t, "--file") || long_option(t, "--makefile")) &&
          i + 1 < args.size() && (args[i + 1].text == "-" || args[i + 1].text == "/dev/stdin");
      if ((!t.starts_with('-') && t.find('=') != std::string_view::npos) || t == "-E" ||
          t == "-f-" || long_option(t, "--eval") || stdin_file) {
        return give_up();
      }
    } else if (cls == "scp" || cls == "sftp") {
      if (cluster_has(t, "oSFJ")) return give_up();
    } else if (cls == "zstd") {
      if (t == "--rm") return found(words[0]);
    } else if (cls == "7z" || cls == "7zz" || cls == "7za") {
      if (t == "-sdel") return found(words[0]);
    } else if (cls == "ln") {
      if (cluster_has(t, "f") || long_option(t, "--force")) return found(words[0]);
    }
  }
  if (cls == "sqlite3" && !c_.done()) {
    // Dot commands run programs; without SQL on the line it reads standard input.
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
        return give_up();
      }
      if (contains(" -separator -nullvalue -newline -vfs -maxsize -mmap ", t)) {
        ++i;
        continue;
      }
      if (t.starts_with('-')) continue;
      if (operands++ > 0 && t.find_first_not_of(" \t\n") != std::string_view::npos &&
          t[t.find_first_not_of(" \t\n")] == '.') {
        return give_up();
      }
    }
    if (operands < 2) give_up();
  }
}

void Scanner::mention(const Word& w, size_t from) {
  if (from > w.text.size()) return;
  std::string glob;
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

// Follows the links from `start` to a regular file.
std::optional<Located> Scanner::follow(const fs::path& start, std::string_view word) {
  Located loc;
  loc.names.emplace_back(base_name(word));
  fs::path cur = start;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    char real[PATH_MAX];
    const fs::path parent = cur.parent_path();
    if (::realpath(parent.empty() ? "." : parent.c_str(), real) == nullptr) return std::nullopt;
    const fs::path dir(real);
    loc.folders.push_back(folder_text(parent));
    loc.folders.push_back(folder_text(dir));
    const fs::path at = dir / cur.filename();
    if (at.filename().string() != loc.names.back()) loc.names.push_back(at.filename().string());
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(at.c_str(), target, sizeof(target) - 1);
      if (n <= 0) return std::nullopt;
      const fs::path next(std::string(target, static_cast<size_t>(n)));
      cur = next.is_absolute() ? next : dir / next;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    loc.file = at;
    loc.replaceable = ::access(at.c_str(), W_OK) == 0 ||
                      std::ranges::any_of(loc.folders, [](const auto& f) { return writable(f); });
    return loc;
  }
  return std::nullopt;
}

// The PATH search of the shell; the folders before the hit are where a new
// file would take the hit's place.
std::optional<Located> Scanner::search(std::string_view name, bool executable) {
  std::vector<std::string> earlier;
  const std::string_view path = c_.place->path;
  size_t from = 0;
  while (from <= path.size()) {
    const auto colon = std::min(path.find(':', from), path.size());
    fs::path dir = from == colon ? fs::path(".") : fs::path(path.substr(from, colon - from));
    from = colon + 1;
    if (dir.is_relative()) {
      if (c_.changes_dir) {
        give_up();
        return std::nullopt;
      }
      dir = c_.place->cwd / dir;
    }
    const fs::path candidate = (dir / name).lexically_normal();
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (!executable || ::access(candidate.c_str(), X_OK) == 0)) {
      auto loc = follow(candidate, name);
      if (!loc) return std::nullopt;
      loc->replaceable = loc->replaceable || std::ranges::any_of(earlier, writable);
      loc->folders.insert(loc->folders.end(), earlier.begin(), earlier.end());
      return loc;
    }
    earlier.push_back(folder_text(dir));
  }
  return std::nullopt;
}

// The file is one of the destructive programs on PATH, linked or copied.
bool Scanner::same_as_destructive(const fs::path& file) {
  if (!c_.identities) {
    c_.identities.emplace();
    const bool saved = c_.changes_dir;
    c_.changes_dir = false;
    for (const auto name : kDestructive) {
      auto loc = search(name, true);
      struct stat st {};
      // A multi-call program is that program only under that name.
      if (!loc || !is_destructive_program(loc->names.back()) || ::stat(loc->file.c_str(), &st)) {
        continue;
      }
      c_.identities->push_back({st.st_dev, st.st_ino, st.st_size, loc->file});
    }
    c_.changes_dir = saved;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::optional<std::string> bytes;
  for (const auto& id : *c_.identities) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
    if (id.size != st.st_size || st.st_size == 0) continue;
    constexpr size_t kLimit = size_t{64} << 20;
    if (!bytes) bytes = read_file(file, kLimit);
    if (bytes && read_file(id.file, kLimit) == bytes) return true;
  }
  return false;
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
  const bool own = !by_path && (contains(kBuiltins, text) || c_.functions.contains(text));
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
  std::string cls = class_of(*loc, base);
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
  std::string cls = class_of(*interpreter, base_name(parts[0]));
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
    cls = class_of(*named, parts[k]);
  }
  if (contains(kShells, cls)) return script_file(loc.file);
  if (contains(kAwks, cls) || cls == "sed" || cls == "gsed") {
    auto text = read_file(loc.file, kMaxFileBytes);
    if (!text) return give_up();
    const std::string_view body =
        std::string_view(*text).substr(std::min(text->find('\n'), text->size()));
    if (!(contains(kAwks, cls) ? awk_program_is_safe(body) : sed_script_is_safe(body))) give_up();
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

// Once the whole line is read: arithmetic must not read values the line
// does not show, and no file judged from disk may be one the line names.
void final_checks(Check& c, bool on_disk) {
  if (c.done()) return;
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
      const bool folder =
          !m.path.empty() && std::ranges::find(judged.folders, m.path) != judged.folders.end();
      if (named || folder) return c.give_up();
    }
  }
}

std::optional<ApprovalNeed> answer(Check& c) {
  if (c.program) return ApprovalNeed{std::move(c.program)};
  if (c.unsure) return ApprovalNeed{};
  return std::nullopt;
}

}  // namespace

bool is_denied_cli_command(std::string_view program) {
  return program == "dd" || program == "mkfs" || program == "reboot" || program == "shutdown";
}

bool is_destructive_but_allowed_with_approval(std::string_view program) {
  return program == "rm" || program == "rmdir";
}

std::span<const std::string_view> destructive_programs() {
  return kDestructive;
}

std::span<const std::string_view> destructive_program_prefixes() {
  return kDestructivePrefixes;
}

bool is_destructive_program(std::string_view name) {
  return std::ranges::find(kDestructive, name) != kDestructive.end() ||
         std::ranges::any_of(kDestructivePrefixes,
                             [&](std::string_view p) { return name.starts_with(p); });
}

std::string approval_refusal_text(std::string_view program) {
  return fmt::format("Command '{}' requires explicit approval (destructive).", program);
}

std::string approval_refusal_text(const ApprovalNeed& need) {
  if (need.program) return approval_refusal_text(*need.program);
  return "Command line cannot be checked safely; it requires explicit approval.";
}

std::optional<ApprovalNeed> approval_needed(std::string_view line) {
  Check c;
  // The shell never sees what follows a NUL byte.
  if (line.find('\0') != std::string_view::npos) return ApprovalNeed{};
  Scanner(line, 0, c, false).script(false);
  final_checks(c, false);
  return answer(c);
}

std::optional<ApprovalNeed> approval_needed(std::string_view line, const LinePlace& place) {
  Check c;
  c.place = &place;
  if (line.find('\0') != std::string_view::npos) return ApprovalNeed{};
  Scanner(line, 0, c, false).script(false);
  if (!c.done()) Scanner(line, 0, c, true).script(false);
  final_checks(c, true);
  return answer(c);
}

}  // namespace corvane::tools::cli
