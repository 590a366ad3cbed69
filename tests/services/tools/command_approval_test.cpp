#include "services/tools/command_approval.hpp"

#include <gtest/gtest.h>

namespace corvane::tools::cli {
namespace {

// What a line needs before it runs unapproved: nothing, or the word the
// refusal names. The fallback word is "FIRST".
struct Case {
  std::string_view line;
  std::optional<std::string_view> refused;
};

void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto got = program_needing_approval(c.line, "FIRST");
    EXPECT_EQ(got, c.refused ? std::optional<std::string>(*c.refused) : std::nullopt) << c.line;
  }
}

TEST(CommandApproval, ProgramListsCompareTheWholeWordExactly) {
  for (auto p : {"dd", "mkfs", "reboot", "shutdown"}) EXPECT_TRUE(is_denied_cli_command(p)) << p;
  for (auto p : {"rm", "rmdir"}) EXPECT_TRUE(is_destructive_but_allowed_with_approval(p)) << p;
  for (auto p : {"RM", "rm ", "mkfs.ext4", "ddrescue", "rmdirs", ""}) {
    EXPECT_FALSE(is_denied_cli_command(p) || is_destructive_but_allowed_with_approval(p)) << p;
  }
  EXPECT_EQ(approval_refusal_text("rm"), "Command 'rm' requires explicit approval (destructive).");
}

TEST(CommandApproval, FirstWordOfTheLine) {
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

TEST(CommandApproval, LinesThatCannotBeFollowedNeedApproval) {
  check({
      {"echo 'unbalanced", "FIRST"},
      {"echo \"unbalanced", "FIRST"},
      {"echo `unbalanced", "FIRST"},
      {"(ls", "FIRST"},
      {"ls )", "FIRST"},
      {"echo $(ls", "FIRST"},
      {"cat <<EOF\nrm x\nEOF", "FIRST"},
      {"cat <<< x", "FIRST"},
      {"diff <(ls a) <(ls b)", "FIRST"},
      {"ls \\", "FIRST"},
      {"eval 'r''m x'", "eval"},
      {"alias ls=rm", "alias"},
      {"trap 'rm x' EXIT", "trap"},
      {"case x in x) rm y;; esac", "case"},
      {"$CMD x", "FIRST"},
      {"\"$(echo rm)\" x", "FIRST"},
      {"/bin/r? x", "FIRST"},
      {"{rm,x}", "FIRST"},
      {"$'\\x72m' x", "FIRST"},
      {"sh -c \"$SCRIPT\"", "sh"},
      {"echo rm x | sh", "sh"},
      {"bash -s < script", "bash"},
      {"sudo -Z rm x", "sudo"},
      {"sudo $OPTS ls", "sudo"},
      {"env -S 'rm x'", "env"},
      {"find $DIR -name x", "find"},
      {"echo ${X:-$(rm y)}", "FIRST"},
  });
}

TEST(CommandApproval, CommonCommandsRunUnapproved) {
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
  });
}

}  // namespace
}  // namespace corvane::tools::cli
