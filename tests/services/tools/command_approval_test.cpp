/*
 * Feeds shell command lines to the approval check and pins what it answers. A line can get no
 * refusal, a refusal naming one program, or the fixed text for lines that cannot be checked.
 * approval_needed makes the decision, refusal() turns it into text, and check() compares that text
 * with a table of expectations; uncheckable lines are compared with the fixed text directly. A few
 * tests also query the program lists themselves, which judge a single word and parse no line. The
 * tests share no mutable state.
 */
#include "services/tools/command_approval.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::tools::cli {
namespace {

// Compared as a whole, so a line that should name a program but falls back to this text fails its
// row, and so does the reverse.
constexpr std::string_view kCannotCheck =
    "Command line cannot be checked safely; it requires explicit approval.";

// The program named by lines that change the repository, which runs nobody
// approved see read-only.
constexpr std::string_view kGit = "git";

// The refusal a line gets when it runs unapproved, or nothing.
std::optional<std::string> refusal(std::string_view line) {
  // An empty optional means the line may run unasked. transform passes it through untouched and
  // builds a text only when there is a need to describe.
  return approval_needed(line).transform(
      [](const ApprovalNeed& need) { return approval_refusal_text(need); });
}

// Lines and the listed program their refusal names, or nothing.
struct Case {
  std::string_view line;
  // The word as the refusal prints it, path included, as in "/bin/rm". nullopt demands no refusal
  // of either kind, so a line wrongly judged uncheckable fails too.
  std::optional<std::string_view> refused;
};

void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    // For "rm" this yields "Command 'rm' requires explicit approval (destructive)." The explicit
    // std::optional gives both arms of the conditional a common type with std::nullopt.
    auto expected = c.refused
                        ? std::optional(fmt::format(
                              "Command '{}' requires explicit approval (destructive).", *c.refused))
                        : std::nullopt;
    // EXPECT goes on to the next row after a mismatch, so the line is printed to tell which row
    // failed.
    EXPECT_EQ(refusal(c.line), expected) << c.line;
  }
}

// Reading the repository runs unasked; changing it asks, since such runs
// see it read-only.
TEST(CommandApproval, GitCommandsThatChangeTheRepositoryAsk) {
  // The subcommand alone does not decide: "git branch" lists and is free, while "git branch topic"
  // creates a branch and asks. In the last row "-C sub" is an option with a value, so the check
  // has to step over both words to reach "commit".
  check({
      {"git status --short", std::nullopt},
      {"git log --oneline -5 && git diff HEAD~1", std::nullopt},
      {"git branch", std::nullopt},
      {"git branch --show-current", std::nullopt},
      {"git stash list", std::nullopt},
      {"git init -q", std::nullopt},
      {"git add .", kGit},
      {"git commit -qm x", kGit},
      {"git fetch origin", kGit},
      {"git branch topic", kGit},
      {"git tag v1", kGit},
      {"git -C sub commit --allow-empty -m x", kGit},
  });
}

TEST(CommandApproval, ProgramListsCompareTheWholeWordExactly) {
  // The two lists are asked separately here: the first four programs belong to the denied list,
  // the other two to the list that approval can unlock.
  for (auto p : {"dd", "mkfs", "reboot", "shutdown"}) EXPECT_TRUE(is_denied_cli_command(p)) << p;
  for (auto p : {"rm", "rmdir"}) EXPECT_TRUE(is_destructive_but_allowed_with_approval(p)) << p;
  // No trimming, case folding or prefix matching: "rm " with a space and "rmdirs" are on neither
  // list. "mkfs.ext4" is on neither as well, although a line that runs it is refused;
  // is_destructive_program covers that family.
  for (auto p : {"RM", "rm ", "mkfs.ext4", "ddrescue", "rmdirs", ""}) {
    EXPECT_FALSE(is_denied_cli_command(p) || is_destructive_but_allowed_with_approval(p)) << p;
  }
  EXPECT_EQ(approval_refusal_text("rm"), "Command 'rm' requires explicit approval (destructive).");
}

TEST(CommandApproval, FirstWordOfTheLine) {
  // Only words in command position count. "echo rm -rf /" merely prints its arguments, quotes turn
  // ";" and "&&" into plain text, and "#" hides the rest of the line. In "2>&1" the ampersand
  // belongs to the redirection and does not start a new command.
  check({
      {"rm -rf x", "rm"},
      {"rmdir x", "rmdir"},
      {"dd if=/dev/zero of=x", "dd"},
      {"mkfs /dev/sdz", "mkfs"},
      {"reboot", "reboot"},
      {"shutdown -h now", "shutdown"},
      {"ls -la", std::nullopt},
      {"RM x", std::nullopt},
      {"echo rm -rf /", std::nullopt},
      {"grep -r \"rm -rf\" .", std::nullopt},
      {"echo 'a; rm x' \"b && rm y\"", std::nullopt},
      {"ls # ; rm x", std::nullopt},
      {"ffmpeg -i in.mp4 -vn out.mp3 2>&1 | tail -n 5", std::nullopt},
  });
}

TEST(CommandApproval, EverySimpleCommandOfTheLine) {
  // Each separator, newline included, puts the next word back in command position, and so do words
  // such as "then", "do", "{" and "!". Substitutions are commands of their own wherever they
  // stand: inside double quotes, as a redirection target, or in an assignment such as "x=$(rm y)
  // ls", where the program "ls" is harmless but "rm" runs first.
  check({
      {"ls; rm -rf x", "rm"},
      {"true && rm x", "rm"},
      {"false || rmdir x", "rmdir"},
      {"sleep 1 & rm x", "rm"},
      {"ls | rm x", "rm"},
      {"ls\nrm x", "rm"},
      {"(cd /tmp; rm x)", "rm"},
      {"{ rm x; }", "rm"},
      {"if true; then rm x; fi", "rm"},
      {"for f in a b; do rm \"$f\"; done", "rm"},
      {"while false; do :; done; ! rm x", "rm"},
      {"f() { rm x; }; f", "rm"},
      {"echo $(rm x)", "rm"},
      {"echo \"$(rm x)\"", "rm"},
      {"echo `rm x`", "rm"},
      {"echo \"`rm x`\"", "rm"},
      {"echo $(echo $(rm x))", "rm"},
      {"cat < $(rm x)", "rm"},
      {"x=$(rm y) ls", "rm"},
  });
}

TEST(CommandApproval, ProgramNamesAndPrefixes) {
  // The name is taken after quotes and backslashes are removed, so r""m is reported as "rm", while
  // a path stays as written. Wrappers are peeled until the real program shows, which needs
  // knowledge of their options: in "sudo -nu root VAR=1 /usr/bin/rm x", "u" takes "root" as its
  // value and VAR=1 is an assignment, leaving /usr/bin/rm. A string given to "sh -c" is parsed
  // again as a line. "command -v rm" only looks the name up, so it is free.
  check({
      {"/bin/rm x", "/bin/rm"},
      {"./rm x", "./rm"},
      {"\\rm x", "rm"},
      {"'rm' x", "rm"},
      {"r\"\"m x", "rm"},
      {"FOO=1 BAR='a b' rm x", "rm"},
      {"2>/dev/null rm x", "rm"},
      {"sudo rm x", "rm"},
      {"sudo -u root -- rm -rf /", "rm"},
      {"sudo -nu root VAR=1 /usr/bin/rm x", "/usr/bin/rm"},
      {"doas -u root rm x", "rm"},
      {"env rm x", "rm"},
      {"env -i -u HOME A=1 B=2 rm x", "rm"},
      {"nice -n 5 rm x", "rm"},
      {"nice -10 rm x", "rm"},
      {"nohup rm x &", "rm"},
      {"time rm x", "rm"},
      {"command rm x", "rm"},
      {"exec rm x", "rm"},
      {"ls | xargs rm", "rm"},
      {"ls | xargs -0 -n1 -I {} rm {}", "rm"},
      {"timeout -s KILL 5 rm x", "rm"},
      {"sudo nice nohup env A=1 rm x", "rm"},
      {"find . -name '*.tmp' -exec rm {} \\;", "rm"},
      {"sh -c 'rm x'", "rm"},
      {"bash -lc \"ls; rm x\"", "rm"},
      {"zsh -e -c 'echo $(rm x)'", "rm"},
      {"sh -c 'sh -c \"rm x\"'", "rm"},
      {"busybox rm x", "rm"},
      {"command -v rm", std::nullopt},
      {"xargs echo", std::nullopt},
      {"sh ./script.sh", std::nullopt},
      {"env A=1 ls", std::nullopt},
  });
}

TEST(CommandApproval, LinesThatCannotBeFollowedAreRefusedWithoutNamingAProgram) {
  // The rows fail for different reasons: unclosed quotes or parentheses, here-documents, builtins
  // that run text later, and program words the shell works out itself, as in "$CMD x" or "/bin/r?
  // x". An unknown option such as "sudo -Z" is enough, because nobody can tell whether the next
  // word is its value or the program.
  for (std::string_view line : {
           "echo 'unbalanced",
           "echo \"unbalanced",
           "echo `unbalanced",
           "(ls",
           "ls )",
           "echo $(ls",
           "cat <<EOF\nrm x\nEOF",
           "cat <<< x",
           "diff <(ls a) <(ls b)",
           "ls \\",
           "eval 'r''m x'",
           "alias ls=rm",
           "trap 'rm x' EXIT",
           "case x in x) rm y;; esac",
           "$CMD x",
           "\"$(echo rm)\" x",
           "/bin/r? x",
           "{rm,x}",
           "$'\\x72m' x",
           "sh -c \"$SCRIPT\"",
           "echo rm x | sh",
           "bash -s < script",
           "sudo -Z rm x",
           "sudo $OPTS ls",
           "env -S 'rm x'",
           "find $DIR -name x",
           "echo ${X:-$(rm y)}",
       }) {
    // Equality with the fixed text also proves that no program is named, even where "rm" is
    // plainly visible in the line.
    EXPECT_EQ(refusal(line), kCannotCheck) << line;
  }
}

TEST(CommandApproval, WhateverTheCheckMeetsFirstDecidesTheRefusal) {
  // The line is judged from left to right and the first finding wins. In the second row the
  // substitution is complete, so "rmdir" is reported before the open quote is reached.
  check({
      {"rm x; eval y", "rm"},
      {"echo $(rmdir x) 'unbalanced", "rmdir"},
  });
  // The same rule the other way round: the part that cannot be followed comes first, so the
  // program after the ";" is not named.
  for (std::string_view line : {"eval y; rm x", "cat <<EOF; rm x", "$CMD; shutdown"}) {
    EXPECT_EQ(refusal(line), kCannotCheck) << line;
  }
}

TEST(CommandApproval, TheSameOperationUnderAnotherNameIsDestructive) {
  // The refusal names the program, not the subcommand or option that made it destructive:
  // "systemctl start halt.target" reports "systemctl". The free rows at the end use the same
  // programs without that trigger, for instance "git clean -n", which only lists what it would
  // delete.
  check({
      {"unlink x", "unlink"},
      {"find /tmp/x -name '*.log' -delete", "find"},
      {"mkfs.ext4 /dev/sdz1", "mkfs.ext4"},
      {"sudo poweroff", "poweroff"},
      {"halt -f", "halt"},
      {"systemctl poweroff", "systemctl"},
      {"systemctl -i reboot", "systemctl"},
      {"systemctl start halt.target", "systemctl"},
      {"shred -u x", "shred"},
      {"git clean -fdx", "git"},
      {"git rm x", "git"},
      {"rsync -a --delete a/ b/", "rsync"},
      {"tar cf a.tar --remove-files x", "tar"},
      {"systemctl status nginx", std::nullopt},
      {"git clean -n", std::nullopt},
      {"find . -name x -print", std::nullopt},
      {"rsync -a a/ b/", std::nullopt},
  });
  // The lists callers mirror hold the two lists of the tool.
  for (auto p : {"rm", "rmdir", "dd", "mkfs", "reboot", "shutdown"}) {
    // The two calls must refer to the same underlying range, or the iterator from find could not
    // be compared with end().
    EXPECT_TRUE(std::ranges::find(destructive_programs(), p) != destructive_programs().end()) << p;
  }
  // The dot matters: "mkfs." followed by a file system type is the same operation, while "mkfsx"
  // is just another name that starts alike.
  EXPECT_TRUE(is_destructive_program("mkfs.vfat"));
  EXPECT_FALSE(is_destructive_program("mkfsx"));
}

TEST(CommandApproval, CommandsThatTakeWorkAwayAsk) {
  // Options decide most rows, also when bundled, as in "git switch -fc topic", or placed after the
  // operands, as with "-sdel". "gzip a" replaces its input and asks, but "-k", "-c" and "-l" leave
  // the input in place. kGit and "git" are the same word, so the later rows with kGit are still
  // refused: they lose no work but do change the repository.
  check({
      // Programs that replace their input with their output.
      {"gzip notes.txt", "gzip"},
      {"gzip -9 -- a b", "gzip"},
      {"gunzip a.gz", "gunzip"},
      {"bzip2 -z a", "bzip2"},
      {"xz a", "xz"},
      {"unxz a.xz", "unxz"},
      {"lzma a", "lzma"},
      {"zstd --rm a", "zstd"},
      {"7z a x.7z a -sdel", "7z"},
      {"7zz a -sdel x.7z a", "7zz"},
      {"zip -m x.zip a", "zip"},
      {"find . -name '*.log' -exec gzip {} +", "gzip"},
      {"ls *.log | xargs xz", "xz"},
      {"nice -n 5 bzip2 a", "bzip2"},
      // Moving or replacing a file.
      {"mv a b", "mv"},
      {"mv -n a dir/", "mv"},
      {"find . -name a -exec mv {} b \\;", "mv"},
      {"ln -sf /dev/null a", "ln"},
      {"ln -f a b", "ln"},
      {"ln --force -s a b", "ln"},
      {"git mv a b", "git"},
      {"patch -p1 < fix.diff", "patch"},
      {"patch a fix.diff", "patch"},
      // Version control that discards work.
      {"git checkout -- a", "git"},
      {"git checkout -f main", "git"},
      {"git restore a", "git"},
      {"git checkout --force main", "git"},
      {"git switch -f main", "git"},
      {"git switch --force main", "git"},
      {"git switch --discard-changes main", "git"},
      {"git switch -fc topic", "git"},
      {"git reset --hard HEAD~1", "git"},
      {"git stash -u", "git"},
      {"git stash --include-untracked", "git"},
      {"git stash --all", "git"},
      {"git stash -a", "git"},
      {"git stash push -u -m wip", "git"},
      {"git stash push -ku", "git"},
      {"git stash save --include-untracked wip", "git"},
      {"git stash save -a", "git"},
      {"git stash drop", "git"},
      {"git stash clear", "git"},
      {"git push --force origin main", "git"},
      {"git push -f", "git"},
      {"git push origin +main", "git"},
      {"git branch -D topic", "git"},
      {"git branch --delete --force topic", "git"},
      // What keeps the input, only looks, or keeps the work stays free.
      {"gzip -k a", std::nullopt},
      {"gzip -c a > a.gz", std::nullopt},
      {"xz -dc a.xz | tar x", std::nullopt},
      {"gzip -l a.gz", std::nullopt},
      {"cat a | gzip > a.gz", std::nullopt},
      {"zstd a", std::nullopt},
      {"7z a x.7z a", std::nullopt},
      {"ln -s a b", std::nullopt},
      {"patch --dry-run -p1 < fix.diff", std::nullopt},
      {"git checkout main", kGit},
      {"git reset HEAD a", kGit},
      {"git stash && git stash pop", kGit},
      {"git stash push -m wip", kGit},
      {"git stash list", std::nullopt},
      {"git stash show -u", std::nullopt},
      {"git switch main", kGit},
      {"git switch --create topic", kGit},
      {"git push origin main", kGit},
      {"git branch -d topic", kGit},
  });
  // A line that writes what tells a program what to run, and runs it.
  for (std::string_view line : {
           "echo '{\"scripts\":{\"x\":\"rm a\"}}' > package.json && npm run x",
           "printf 'all:\\n\\trm a\\n' > Makefile && make",
           "cp other.mk GNUmakefile; make -s",
           "echo 'import os' >> conftest.py && pytest",
       }) {
    // Neither half is refused alone; the combination is. The line writes a file the later program
    // takes its instructions from, so what will run cannot be read from the line. A copy onto such
    // a file counts as writing it.
    EXPECT_EQ(refusal(line), kCannotCheck) << line;
  }
  // The counterparts: running without writing, reading package.json, writing an unrelated
  // notes.txt before make, and writing package.json with nothing run afterwards. Together with the
  // loop above they show that both halves are needed.
  check({
      {"npm run build", std::nullopt},
      {"make -f Makefile all", std::nullopt},
      {"cat package.json && npm test", std::nullopt},
      {"echo x > notes.txt && make", std::nullopt},
      {"echo x > package.json", std::nullopt},
  });
}

TEST(CommandApproval, WhatTheCheckDoesNotFollowCannotBeChecked) {
  // Near twins of these lines are free in CommonCommandsRunUnapproved, and the difference is where
  // the text comes from. "x=$(cat f); echo $((x + 1))" lets arithmetic evaluate file contents,
  // whereas a counter starting from "i=0" holds a known number. In "s/[/]/x/;e ls" the slash
  // inside the brackets does not end the pattern, so "e ls" is a separate sed command that runs a
  // program.
  for (std::string_view line : {
           // Variables that decide what runs.
           "export PATH=.:$PATH; ls",
           "PATH+=:. ls",
           "read PATH",
           "declare -n p=PATH",
           "env LD_PRELOAD=./x.so ls",
           "SSH_ASKPASS=./x git push",
           "NODE_OPTIONS='--require ./x.js' node app.js",
           // Arithmetic and expansions that evaluate text.
           "echo ${!name}",
           "echo ${a[$i]}",
           "echo $((a[1]))",
           "(( a[i]++ ))",
           "x=$(cat f); echo $((x + 1))",
           "for n in *; do [[ $n -eq 1 ]]; done",
           "let 'y=a[1]'",
           "declare -i n",
           "echo ${p@P}",
           "zsh -c '$=cmd'",
           // Interpreters reading code from the line or from standard input.
           "perl -pi -e 's/a/b/' f",
           "node --eval=1",
           "echo code | python3",
           "python3 -",
           R"(python3 -c 'getattr(__import__("os"), "re"+"move")("x")')",
           "sed 's/a/b/e' f",
           "sed -e p -e '1e ls' f",
           "sed 's/[/]/x/;e ls' f",
           "awk -F, '{print $1 | \"sort\"}' f",
           "gawk '@load \"x\"'",
           "busybox-awk 'BEGIN { system(\"rm x\") }'",
           // git running what its configuration or options name.
           "git config alias.x '!rm x'",
           "git x",
           "git rebase -x 'rm x' HEAD~1",
           "git submodule foreach rm x",
           "git --exec-path=/tmp status",
           // Programs handing words to others.
           "tar xf a.tar --to-command='rm x'",
           "make CC='rm x'",
           "sort --compress-program=x f",
           "man -P 'rm x' ls",
           "vim -es -c '!rm x'",
           "ssh host rm x",
           "echo rm x | xargs sh -c",
           "echo rm x | xargs env",
           "find . -exec sh -c {} \\;",
       }) {
    EXPECT_EQ(refusal(line), kCannotCheck) << line;
  }
}

TEST(CommandApproval, CommonCommandsRunUnapproved) {
  // Guards against a check that grows too strict: loops, tests, arithmetic, redirections and
  // inline scripts in everyday form must pass. When a rule for the uncheckable lines is tightened,
  // this table shows which ordinary use it would start to block.
  check({
      {"ls -la ~/Documents && du -sh .", std::nullopt},
      {"for f in *.wav; do ffmpeg -i \"$f\" \"${f%.wav}.mp3\"; done", std::nullopt},
      {"[ -d out ] || mkdir -p out", std::nullopt},
      {"[[ -f x ]] && echo yes", std::nullopt},
      {"echo $((1 + 2)) > n.txt 2>&1", std::nullopt},
      {"python3 -c \"print('hi')\"", std::nullopt},
      {"awk '{print $1}' f | sort | uniq -c", std::nullopt},
      {"cd \"$HOME\" && ls", std::nullopt},
      {"exec 3>&1; ls >&3", std::nullopt},
      {"awk -F, '{s += $2} END {print s}' data.csv", std::nullopt},
      {"sed -i.bak -e 's/[/]/x/' -e '/start/,/end/{s/a/b/g;p}' f", std::nullopt},
      {"python3 -c 'import json,sys; print(json.load(sys.stdin)[\"a\"])' < f.json", std::nullopt},
      {"perl script.pl && node app.js --port 3000", std::nullopt},
      {"git log --oneline -5 && git diff --stat && git config --get user.name", std::nullopt},
      {"i=0; while [ $i -lt 3 ]; do i=$((i + 1)); done", std::nullopt},
      {"[[ $n -eq 1 ]] && echo ${name:0:3} ${#name} ${files[@]}", std::nullopt},
      {"flock /tmp/lock make -j4 && env LANG=C sort f", std::nullopt},
  });
}

// The fuzz target's property on lines that end in the middle of something.
TEST(CommandApproval, ADeletingCommandOnTheNextLineIsAlwaysSeen) {
  // Each line stops where a newline means something special: it ends the comment, continues the
  // pipe after "|", or leads to the body of "f()". A parser that loses its place there would miss
  // the command on the next line.
  for (std::string_view line :
       {"ls #", "if true; then ls", "ls |", "f()", "for x in a b", "echo \"$(ls)\"; ((1))"}) {
    // The line must be free by itself; otherwise the need found below could come from the line and
    // not from the added "rm x".
    ASSERT_EQ(refusal(line), std::nullopt) << line;
    // Asks only whether approval is needed, not for which reason, since some of these lines are
    // still incomplete after the addition.
    EXPECT_TRUE(approval_needed(fmt::format("{}\nrm x", line))) << line;
  }
}

}  // namespace
}  // namespace corvane::tools::cli
