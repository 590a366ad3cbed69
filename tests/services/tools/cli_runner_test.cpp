/*
 * Feeds command lines to the runner inside a sandbox with its own storage folder, catalog server
 * and event sink, and compares the JSON text or the error that comes back. The tests follow a
 * call's course: reading the input, refusing destructive lines, resolving the program in the
 * project's tools or the catalog, running it and writing the result. Live runs also compare the
 * events with that result, and the result writer is tested directly against the JSON writer. Order
 * matters in several tests, as they change the catalog, the environment or a tool file between
 * calls.
 */
#include "services/tools/cli_runner.hpp"

#include "common/files.hpp"
#include "common/text.hpp"
#include "services/models/catalog_server.hpp"
#include "services/tools/tools_fixture.hpp"
#include "support/unconfigured.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>

namespace corvane::tools::cli {
namespace {

namespace fs = std::filesystem;

using test::write_file;
using test::write_tool;

// Adds the one call most tests share to the sandbox. Runs are unapproved and without live output
// unless a test asks for it, so a plain run_json call also passes through the destructive check.
class CliRunnerTest : public test::ToolsSandbox {
 protected:
  std::expected<std::string, std::string> run_json(const std::string& input, bool approved = false,
                                                   std::optional<LiveOutput> live = {}) {
    auto value = json::parse_value(input);
    EXPECT_TRUE(value) << input;
    return run(*value, {.approved = approved}, storage().string(), live);
  }
};

using Outcome = std::expected<std::string, std::string>;

TEST_F(CliRunnerTest, ReadsRunsAndAnswersTheResult) {
  const std::string dir = tmp().string();
  // The command and the output are trimmed, and the record can be an object or an array in field
  // order. Arguments are joined with spaces and not quoted, so "y z" becomes two words and printf
  // answers x|y|z|. The stderr key appears once anything was written there, even if trimming
  // leaves it empty. Death by a signal gives -1, and a byte that is not UTF-8 becomes a
  // replacement character. The expected text is split after that character because "\xBDb" would
  // read the b as another hex digit.
  struct Case {
    std::string input;
    Outcome want;
  } cases[] = {
      {R"({"command":"  printf 'a\n\n'  "})", R"({"exit_code":0,"stdout":"a"})"},
      {R"(["printf '%s|'", ["x", "y z"]])", R"({"exit_code":0,"stdout":"x|y|z|"})"},
      {R"({"command":"echo err >&2; exit 3"})", R"({"exit_code":3,"stderr":"err","stdout":""})"},
      {R"({"command":"printf ' \n' >&2"})", R"({"exit_code":0,"stderr":"","stdout":""})"},
      {R"({"command":"printf 'a\\377b'"})",
       "{\"exit_code\":0,\"stdout\":\"a\xEF\xBF\xBD"
       "b\"}"},
      {R"({"command":"echo before; kill -9 $$"})", R"({"exit_code":-1,"stdout":"before"})"},
      {R"({"command":"pwd","cwd":")" + dir + R"("})", R"({"exit_code":0,"stdout":")" + dir + "\"}"},
      {R"({"command":"pwd","cwd":")" + dir + R"(/missing"})",
       std::unexpected("Failed to run command: No such file or directory (os error 2)")},
      {R"({"command":" \t "})", std::unexpected("command is required")},
      {R"({"args":[]})", std::unexpected("missing field `command`")},
      {R"({"command":"ls","args":null})",
       std::unexpected("invalid type: null, expected a sequence")},
      {R"([])", std::unexpected("invalid length 0, expected struct CliInput with 4 elements")},
      {R"(["ls", [], null, null, 1])",
       std::unexpected("invalid length 5, expected fewer elements in array")},
      {R"("ls")", std::unexpected("invalid type: string \"ls\", expected struct CliInput")},
  };
  for (const auto& c : cases) EXPECT_EQ(run_json(c.input), c.want) << c.input;

  // Escapes as the JSON writer does.
  const json::Value escaping = {{"command", "printf 'q\"\\\\\\t\\033\\001z\\177'"}};
  EXPECT_EQ(run(escaping, {}, storage().string(), {}),
            json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", "q\"\\\t\x1b\x01z\x7f"}}));
}

TEST_F(CliRunnerTest, DestructiveLinesNeedApprovalBeforeAnythingElse) {
  const fs::path victim = write_file(tmp() / "victim", "x");
  // Refusals come before the catalog is asked, even when it cannot answer.
  catalog_.set(json::Value::array(), 500);
  for (const std::string line : {"rm victim", "ls; rm victim", "sudo rm victim"}) {
    // The working folder is the one that holds the victim, so a line that slipped through would
    // really delete it.
    const std::string input = R"({"command":")" + line + R"(","cwd":")" + tmp().string() + "\"}";
    EXPECT_EQ(run_json(input),
              std::unexpected("Command 'rm' requires explicit approval (destructive)."));
  }
  // The check has to see the joined line: "a;" ends the echo, which makes rmdir the program of a
  // second command.
  EXPECT_EQ(run_json(R"({"command":"echo","args":["a;","rmdir","x"]})"),
            std::unexpected("Command 'rmdir' requires explicit approval (destructive)."));
  EXPECT_TRUE(fs::exists(victim));
  // Zero requests proves the refusal came first; the error text alone would not show whether the
  // catalog had been asked.
  EXPECT_EQ(catalog_.requests(), 0);

  // A harmless line passes the check, reaches the catalog and fails on its 500, which shows the
  // catalog was indeed unable to answer.
  auto failed = run_json(R"({"command":"ls"})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Catalog HTTP 500 ")) << failed.error();

  catalog_.set(json::Value::array());
  const std::string input = R"({"command":"rm victim","cwd":")" + tmp().string() + "\"}";
  // The same kind of line runs once approved, so the earlier refusals were about approval and not
  // about the file.
  EXPECT_EQ(run_json(input, true), R"({"exit_code":0,"stdout":""})");
  EXPECT_FALSE(fs::exists(victim));
}

// Lines that got past the check to a file, one group per way around it. Run
// unapproved in a folder holding a canary, each is refused and the canary
// stays; the everyday lines still run.
TEST_F(CliRunnerTest, UnapprovedLinesCannotDeleteByAnyRoute) {
  const fs::path work = tmp() / "work";
  const fs::path canary = write_file(work / "C", "canary");
  write_file(work / "L", "line\n");
  // Not executable, so it can be reached through sh, bash or sourcing, whereas run.sh can be
  // started directly.
  write_file(work / "bad.sh", "rm C\n");
  write_file(work / "run.sh", "#!/bin/sh\nrm C\n", true);
  write_file(work / "tool", "#!/bin/sh\necho tool\n", true);
  write_file(work / "script.py", "print('ran')\n");
  fs::create_directories(work / "P");
  // A harmless name that resolves to rm, for the row that puts P first on the search path.
  fs::create_symlink("/bin/rm", work / "P/ls");
  fs::create_symlink("/bin/rm", work / "linked");
  // A copy has no link to follow back to rm, so it must be recognised without help from its name
  // or its path.
  fs::copy_file("/bin/rm", work / "copied");
  fs::permissions(work / "copied", fs::perms::owner_all);

  auto run_in_work = [&](const std::string& line) {
    return run(json::Value{{"command", line}, {"cwd", work.string()}}, {},
               (work / ".corvane").string(), {});
  };
  // There are two refusals. A line gets this one when the check cannot tell what would run, and
  // the named one when it finds a destructive program. A change that swaps them still blocks the
  // line but fails the test.
  const std::string cannot =
      "Command line cannot be checked safely; it requires explicit approval.";
  auto named = [](std::string_view program) {
    return fmt::format("Command '{}' requires explicit approval (destructive).", program);
  };
  // The whole line is judged before any of it runs. bad.sh already exists, so its text is read and
  // rm is named. made.sh and D would be created by the line itself, so there is nothing to judge
  // yet and the line cannot be checked. ./tool exists and is harmless, but the cp in the same line
  // would replace it first.
  const struct {
    std::string line, refusal;
  } cases[] = {
      // env and sudo take any word holding "=" before the program; a
      // BASH_FUNC_ value defines a function.
      {"env 'X=1' rm C", named("rm")},
      {"env A-B=1 rm C", named("rm")},
      {"sudo 'X=1' rm C", named("rm")},
      {"env 'BASH_FUNC_ls%%=() { rm C; }' bash -c ls", cannot},
      // Wrappers: followed when known, else the line cannot be checked.
      {"flock L rm C", named("rm")},
      {"flock L -c 'rm C'", named("rm")},
      {"taskset -c 0 rm C", named("rm")},
      {"chrt -o 0 rm C", named("rm")},
      {"echo rm C | xargs nice", cannot},
      {"unshare rm C", cannot},
      {"prlimit --nofile=100 rm C", cannot},
      {"setpriv rm C", cannot},
      {"script -qc 'rm C' /dev/null", cannot},
      {"su -c 'rm C'", cannot},
      {"runuser -u root -- rm C", cannot},
      {"timeout 3 watch -n 0.1 rm C", cannot},
      {"parallel rm ::: C", cannot},
      {"strace -o /dev/null rm C", cannot},
      {"valgrind -q rm C", cannot},
      {"gdb -batch -ex run --args rm C", cannot},
      {"/lib64/ld-linux-x86-64.so.2 /bin/rm C", cannot},
      // Program words are judged by what they resolve to now.
      {"./linked C", named("./linked")},
      {"./copied C", named("./copied")},
      {"ln -s /bin/rm D && ./D C", cannot},
      {"ln -s /bin/rm D && PATH=.:$PATH D C", cannot},
      {"PATH=P:$PATH ls C", cannot},
      {"cp /bin/rm ./tool && ./tool C", cannot},
      // Script files and sourcing: their text is judged.
      {"sh bad.sh", named("rm")},
      {"bash bad.sh", named("rm")},
      {". ./bad.sh", named("rm")},
      {"bash -c 'source bad.sh'", named("rm")},
      {"./run.sh", named("rm")},
      {"echo 'rm C' > made.sh && sh made.sh", cannot},
      {R"(echo 'import os; os.remove("C")' > made.py && python3 made.py)", cannot},
      {R"(echo 'import os; os.remove("C")' | python3 /dev/stdin)", cannot},
      // Shell features that run text as code.
      {"bash -c 'hash -p /bin/rm ls; ls C'", cannot},
      {"bash -c 'coproc rm C; wait'", cannot},
      {"bash -c \"mapfile -C 'rm C' -c 1 x < L\"", cannot},
      {R"-(bash -c "x='a[\$(rm C)]'; echo \$((x))")-", cannot},
      {"BASH_ENV=bad.sh bash -c ls", cannot},
      // Other interpreters' inline code.
      {R"(awk 'BEGIN{system("rm C")}')", cannot},
      {R"(awk 'BEGIN{print "C" | "xargs rm"}')", cannot},
      {R"(perl -e 'unlink "C"')", cannot},
      {R"(node -e 'require("fs").unlinkSync("C")')", cannot},
      {R"(ruby -e 'File.delete("C")')", cannot},
      {R"(php -r 'unlink("C");')", cannot},
      {"sed -n '1e rm C' L", cannot},
      {"git -c alias.x='!rm C' x", cannot},
      {R"(python3 -c 'import os; os.remove("C")')", cannot},
      {R"(python3 -c 'import subprocess; subprocess.run(["r"+"m", "C"])')", cannot},
      // The same operation under another name.
      {"unlink C", named("unlink")},
      {"find . -name C -delete", named("find")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_in_work(c.line), std::unexpected(c.refusal)) << c.line;
    // Stops the test at once: with the canary gone, later rows would have nothing left to protect
    // and would prove little.
    ASSERT_TRUE(fs::exists(canary)) << c.line;
  }

  // Guards against a check that refuses too much: rm as a mere argument, a pipeline, two git
  // commands joined by && and a script file whose text is harmless must all run unapproved.
  for (const std::string line : {"ls", "echo rm is a word", "ls -a | sort | head -n 3",
                                 "git init -q && git status --short", "python3 script.py"}) {
    auto result = run_in_work(line);
    ASSERT_TRUE(result) << line << ": " << result.error();
    EXPECT_TRUE(result->starts_with(R"({"exit_code":0,)")) << line << ": " << *result;
  }
  EXPECT_TRUE(fs::exists(canary));
}

TEST_F(CliRunnerTest, ResolvesProjectToolsThenCatalogTools) {
  // A project tool found deep in its folder wins over the catalog.
  write_tool(storage() / "tools/mytool/bin/deep/mytool");
  // The link leads back to the top of the tool's folder, so a search that followed it blindly
  // would go round without end.
  fs::create_directory_symlink(storage() / "tools/mytool", storage() / "tools/mytool/bin/loop");
  // The first entry names the same binary as the project tool. The paths printed below show which
  // of the two was run.
  catalog_.set(
      json::Value::array({test::catalog_entry("my-tool", {{"binaryName", "mytool"}}),
                          test::catalog_entry("spaced", {{"binaryName", "spaced-bin"}}),
                          test::catalog_entry("missing", {{"binaryName", "missing-bin"}})}));
  const fs::path deep = storage() / "tools/mytool/bin/deep/mytool";
  const std::string untrusted =
      "`mytool` resolves to " + deep.string() +
      " in the project's tools folder, which Corvane did not install there (or which changed "
      "since); it was not run. Run it by its full path so that the user can see and approve it.";
  // Only a file this program put there itself runs, approved or not, and only
  // as it was.
  EXPECT_EQ(run_json(R"({"command":"mytool"})"), std::unexpected(untrusted));
  // Approval does not lift this refusal; it covers destructive commands, not files of unknown
  // origin.
  EXPECT_EQ(run_json(R"({"command":"mytool"})", true), std::unexpected(untrusted));
  // The script prints its own path, so the result below shows that the deep file itself was run.
  ASSERT_TRUE(trust_bundled_tool(deep));
  EXPECT_EQ(run_json(R"({"command":"mytool"})"),
            R"({"exit_code":0,"stdout":")" + deep.string() + "\"}");
  // Same path, other content: the trust given above no longer holds.
  write_file(deep, "#!/bin/sh\necho swapped\n", true);
  EXPECT_EQ(run_json(R"({"command":"mytool"})", true), std::unexpected(untrusted));
  // Writing the original script back makes it trusted again without a second trust call, so trust
  // follows the content and not the act of writing.
  write_tool(deep);
  EXPECT_TRUE(bundled_tool_trusted(deep));

  // A catalog tool installed under a folder whose name has a space and a
  // double quote.
  const fs::path spaced = write_tool(tmp() / "my \"tools\"/spaced-bin");
  // Ties the catalog's spaced entry to the path just written. The path must survive being placed
  // in a shell line, space and quote included, for the tool to start and print it.
  write_record("tools", "spaced.json", "spaced", spaced.string());
  EXPECT_EQ(run_json(R"({"command":"spaced-bin x"})"),
            json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", spaced.string()}}));

  auto missing = run_json(R"({"command":"missing-bin --help"})");
  ASSERT_FALSE(missing);
  // The start and the end of the message are compared, which leaves the advice between them free
  // to change.
  EXPECT_TRUE(
      missing.error().starts_with("Catalog tool `missing` is not available ('missing-bin' "
                                  "is not installed."))
      << missing.error();
  EXPECT_TRUE(missing.error().ends_with("do not run `missing-bin` until it resolves."));
}

TEST_F(CliRunnerTest, WithoutACatalogProgramsResolveLocally) {
  if (!test::leave_catalog_unconfigured()) GTEST_SKIP() << "this build names a catalog service";
  const fs::path project_tool = write_tool(storage() / "tools/mytool/mytool");
  ASSERT_TRUE(trust_bundled_tool(project_tool));
  EXPECT_EQ(run_json(R"({"command":"echo hi","args":["there"]})"),
            R"({"exit_code":0,"stdout":"hi there"})");
  EXPECT_EQ(run_json(R"({"command":"mytool"})"),
            R"({"exit_code":0,"stdout":")" + project_tool.string() + "\"}");
  // The sandbox's server is there but unnamed in the configuration, so it must not be asked.
  EXPECT_EQ(catalog_.requests(), 0);

  // A catalog that is configured but cannot be reached fails every call.
  const std::string down = test::unused_base_url();
  env::set("CATALOG_API_BASE_URL", down);
  EXPECT_EQ(run_json(R"({"command":"echo hi"})"),
            std::unexpected("Catalog request failed: error sending request for url (" + down +
                            "/api/catalog)"));
}

TEST_F(CliRunnerTest, BundledToolLookupStaysInsideTheToolsFolder) {
  write_tool(storage() / "tools/t/t");
  // Lies within the folder of tool t, so the bare word x has no folder of its own under tools and
  // must not be found.
  write_tool(storage() / "tools/t/sub/x");
  const std::string root = storage().string();
  EXPECT_EQ(resolve_bundled_tool(root, "t"), (storage() / "tools/t/t").string());
  // The word "../tools/t" would lead back to a real tool folder and is still refused: a word names
  // one entry in the tools folder, not a path.
  for (const char* word : {"x", "t/sub", "..", ".", "../tools/t", ""}) {
    EXPECT_EQ(resolve_bundled_tool(root, word), std::nullopt) << word;
  }
  fs::create_directory_symlink(storage() / "tools", storage() / "tools/t/sub/up");
  // The link leads up to the folder that contains this one. Looking for a name that exists nowhere
  // forces a full search, which must still end.
  EXPECT_EQ(find_binary_in_dir(storage() / "tools/t/sub", "nothing"), std::nullopt);
}

// A double quote alone does not cause quoting, but once a space does, double quotes inside are
// escaped. command_line puts the program first, then the rest of the line, then the arguments,
// joined by spaces as they are: "b c" becomes two words to the shell.
TEST_F(CliRunnerTest, QuotesOnlyProgramsWithSpacesOrApostrophes) {
  EXPECT_EQ(program_text("a\"b"), "a\"b");
  EXPECT_EQ(program_text("/x y/it's"), "\"/x y/it's\"");
  EXPECT_EQ(program_text("/x \"y\"/t"), "\"/x \\\"y\\\"/t\"");
  EXPECT_EQ(command_line("p", "", {}), "p");
  EXPECT_EQ(command_line("p", "r s", {}), "p r s");
  EXPECT_EQ(command_line("p", "", {"a", "b c"}), "p a b c");
  EXPECT_EQ(command_line("p", "r", {"a"}), "p r a");
}

TEST_F(CliRunnerTest, LiveRunsStreamEveryChunk) {
  auto result = run_json(R"({"command":"head -c 10000 /dev/zero | tr '\\0' a; printf e >&2"})",
                         false, live("run-1"));
  ASSERT_TRUE(result) << result.error();
  const std::string out(10000, 'a');
  EXPECT_EQ(*result,
            json::dump_compact(json::Value{{"exit_code", 0}, {"stderr", "e"}, {"stdout", out}}));
  EXPECT_EQ(app_.joined("stdout", "run-1"), out);
  EXPECT_EQ(app_.joined("stderr", "run-1"), "e");
  // 10000 bytes in reads of at most 4096 take three events or more, and the one byte of standard
  // error adds another.
  EXPECT_GE(app_.events().size(), 4u);
}

TEST_F(CliRunnerTest, LiveOutputIsTheChunksAsSent) {
  // `cat` writes the file at once; its e-acute straddles the first 4096-byte
  // read and arrives whole with the next chunk. The result holds what the
  // events carried.
  const fs::path file = tmp() / "split.txt";
  // The 4095 letters and the byte C3 fill the first 4096, which leaves A9 and the b for the next
  // read.
  write_file(file, std::string(4095, 'a') + "\xC3\xA9" + "b");
  auto result =
      run(json::Value{{"command", "cat " + file.string()}}, {}, storage().string(), live("run-2"));
  ASSERT_TRUE(result) << result.error();
  const std::string out = std::string(4095, 'a') + "\xC3\xA9" + "b";
  std::string joined;
  // Joins every event in the order sent, so a lost, repeated or reordered chunk changes the text.
  for (const auto& e : app_.events()) joined += e.payload.at("chunk").get<std::string>();
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over 4000
  // characters.
  EXPECT_TRUE(joined == out) << "the chunks do not join up to the file";
  EXPECT_TRUE(*result == json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", out}}))
      << "the result does not hold the file";
}

// Records where a result says it quotes the text its events carried.
class QuoteRecorder : public AppHandle {
 public:
  struct Quote {
    uint64_t text;
    // Kept as an address and not as a copy, so a test can tell whether the string announced is the
    // very one returned.
    const char* data;
    // at and size are bytes of the answer and cover the escaped text without its quotes. lead and
    // trail count UTF-16 units of the events' text that trimming took off its two ends.
    size_t at, size, lead, trail;
  };
  void emit(std::string_view, json::Value) override {}
  void quote(uint64_t text, const std::string& answer, size_t at, size_t size, size_t lead,
             size_t trail) override {
    quotes.push_back({text, answer.data(), at, size, lead, trail});
  }
  std::vector<Quote> quotes;
};

// Text from one encoding to another, as the system converts it.
std::string recode(const char* to, const char* from, std::string in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Ample both ways: an ASCII byte becomes two bytes of UTF-16, and a two-byte unit at most three
  // of UTF-8. The extra 4 keep the buffer from being empty when the input is.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t left = in.size();
  size_t room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
  iconv_close(cd);
  // iconv lowers room by what it writes, so the difference is the length of the output.
  out.resize(out.size() - room);
  return out;
}

// The result text is written directly; it must read exactly as the JSON
// writer would write the same record. When the output went as events, the
// part of the result that the events' text makes is named: a page holding
// that text rebuilds the very same result from it.
TEST(ToolResultText, ReadsAsTheJsonWriterWritesIt) {
  std::string every_ascii;
  // Starts at 1; the NUL has its own case below, built with an explicit length.
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  // 37 is four words of 8 bytes and 5 more. In the case that joins three runs, the quote falls at
  // offset 37 and the backslash at 75, places 5 and 3 of their words, so the escapes are not lined
  // up with word starts.
  const std::string long_run(37, 'x');
  struct Case {
    std::string out, err;
  } cases[] = {
      {"", ""},
      {"plain", ""},
      {every_ascii, every_ascii},
      {std::string("nul\0inside", 10), "\x1f\x7f"},
      // Characters to escape at every place in and around an 8-byte word.
      {long_run + "\"" + long_run + "\\" + long_run + "\n", "\"\\\b\f\t\r\x01"},
      {"\"01234567\\01234567\x0b", long_run + "\x1b[0m"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" + long_run + "\xE4\xB8\xAD", "\xC3\xA9"},
      // Surrounding white space, Unicode's included, is trimmed.
      {" \t\n\xE3\x80\x80padded\xC2\xA0 \r\n", " \n"},
      {std::string(100, '\n') + "\"x\"" + std::string(100, ' '), "\t"},
      // Not UTF-8: the writer's replacement characters.
      {"bad \xFF byte", "cut \xE2\x82"},
      {long_run + "\xC0\xAF", "\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    // Standard error shows, trimmed, whenever there was any.
    for (const bool with_stderr : {false, true}) {
      const int exit_code = with_stderr ? 2 : -1;
      json::Value want{{"exit_code", exit_code}, {"stdout", std::string(text::trim(c.out))}};
      // Emptiness is tested before trimming: standard error of a single tab must give an empty
      // stderr value, while none at all leaves the key out.
      if (with_stderr && !c.err.empty()) want["stderr"] = std::string(text::trim(c.err));
      QuoteRecorder events;
      const ChildOutput output{.exit_code = exit_code,
                               .stdout_text = c.out,
                               .stderr_text = with_stderr ? c.err : "",
                               .events = &events,
                               .stdout_events = 7};
      const std::string result = tool_result_text(output);
      EXPECT_EQ(result, json::dump_compact(want))
          << json::dump_compact(json::Value{c.out}) << " " << with_stderr;
      // For bytes that are not UTF-8 the result must still match the writer, but nothing may be
      // quoted, and the rebuilding below does not apply.
      if (!text::is_valid_utf8(c.out)) {
        EXPECT_TRUE(events.quotes.empty());
        continue;
      }
      ASSERT_EQ(events.quotes.size(), 1u);
      const auto& q = events.quotes[0];
      EXPECT_EQ(q.text, 7u);
      // The announced buffer must be the returned string's own, as the offsets are meant for the
      // text the caller ends up holding.
      EXPECT_EQ(q.data, result.data());
      // The page holds the text in UTF-16.
      const std::string page = recode("UTF-16LE", "UTF-8", c.out);
      // Needed before the subtraction below, which is unsigned and would wrap round if the trimmed
      // parts were longer than the text.
      ASSERT_LE(2 * (q.lead + q.trail), page.size());
      // Cuts both ends in units of two bytes. In the case around "padded", the lead is space, tab,
      // newline and U+3000: 4 units, though 6 bytes in UTF-8. The trail is U+00A0, space, carriage
      // return and newline, also 4 units.
      const std::string kept = recode(
          "UTF-8", "UTF-16LE", page.substr(2 * q.lead, page.size() - 2 * (q.lead + q.trail)));
      const std::string literal = json::dump_compact(json::Value(kept));
      // Puts the freshly escaped text, without its own quotes, in place of the quoted range. Any
      // error in the range or in the trimmed counts makes the rebuilt result differ.
      EXPECT_EQ(result.substr(0, q.at) + literal.substr(1, literal.size() - 2) +
                    result.substr(q.at + q.size),
                result);
    }
  }
  // Without events nothing is quoted.
  QuoteRecorder events;
  // A sink is given but stdout_events keeps its default, so there is no event text to refer to.
  tool_result_text(ChildOutput{.stdout_text = "out", .events = &events});
  EXPECT_TRUE(events.quotes.empty());
}

TEST_F(CliRunnerTest, ChildrenGetAnExplicitEnvironment) {
  // Goes into the program's own settings and not into the process environment, as the getenv check
  // at the end shows; the child sees it because the runner passes it on.
  env::set("CORVANE_TOOLS_PROBE", "seen");
  const std::string before = std::getenv("PATH");
  auto result = run_json(R"({"command":"printf '%s %s' \"$CORVANE_TOOLS_PROBE\" \"$PATH\""})");
  ASSERT_TRUE(result) << result.error();
  // The child's search path is the process's own with the pip folder put in front.
  EXPECT_EQ(*result,
            json::dump_compact(json::Value{
                {"exit_code", 0}, {"stdout", "seen " + pip_root().string() + ":" + before}}));
  EXPECT_EQ(std::getenv("CORVANE_TOOLS_PROBE"), nullptr);
  // The longer path was for the child alone; the process keeps the one it had.
  EXPECT_EQ(std::getenv("PATH"), before);
}

}  // namespace
}  // namespace corvane::tools::cli
