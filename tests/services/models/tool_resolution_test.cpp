/*
 * Checks how a program is found for a catalog tool and how a program name is traced back to its
 * catalog entry. Detection looks in three fixed folders and then asks a login shell; resolution
 * adds the pip folders and the install records, and picks by what exists on disk at the time of
 * the call. The tests plant small scripts in these places, remove or add some, and compare the
 * answer after each change. The search settings are shared state: tests swap the shell in them,
 * and the base fixture's TearDown puts the defaults back.
 */
#include "services/models/tool_resolution.hpp"

#include "common/files.hpp"
#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane::models {
namespace {

using test::catalog_entry;
using test::write_file;
using test::write_tool;
namespace fs = std::filesystem;

class ToolResolutionTest : public test::StoreSandbox {
 protected:
  // A login shell that answers every probe with `line`, logging the probes.
  void use_fake_shell(const std::string& line) {
    // The probe command arrives as the third argument. The log is appended to, so it gathers the
    // probes of a whole test in order. `line` is set between single quotes and must not contain
    // one.
    const fs::path shell = write_file(
        tmp() / "fake-shell",
        "#!/bin/sh\necho \"$3\" >> '" + (tmp() / "probes").string() + "'\necho '" + line + "'\n",
        true);
    // Starts from the current settings so that the fixed folders of the sandbox stay in place.
    auto settings = tool_search_settings();
    settings.login_shell = shell.string();
    set_tool_search_settings(settings);
  }
  // With no probe made there is no log file, which reads as an empty string.
  std::string probes() { return files::read(tmp() / "probes").value_or(""); }

  // Its constructor sets the catalog address before SetUp runs, and SetUp leaves that variable
  // alone.
  test::LoopbackCatalog catalog_;
};

// The real shell also searches the machine's own path, so the made-up tool name is what makes the
// first case, with no places, come out empty.
TEST_F(ToolResolutionTest, ProbesFixedFoldersInOrderThenTheLoginShell) {
  const fs::path login_bin = tmp() / "login-bin";
  use_login_shell_with(login_bin);
  struct Case {
    std::vector<fs::path> places;
    std::optional<fs::path> want;
  };
  // Each later case adds a place that ranks higher. With copies in the second and third fixed
  // folders and the login folder, the second fixed folder wins.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{login_bin}, login_bin},
      {{fixed(2), login_bin}, fixed(2)},
      {{fixed(1), fixed(2), login_bin}, fixed(1)},
      {{fixed(0), fixed(1), fixed(2), login_bin}, fixed(0)},
  };
  for (const auto& c : cases) {
    for (const auto& dir : {fixed(0), fixed(1), fixed(2), login_bin}) {
      // Clears all four places so that no copy from the case before can win. The login folder does
      // not exist in the first round, which remove reports as false rather than as an error.
      fs::remove(dir / "corvane-fake-tool");
    }
    for (const auto& dir : c.places) write_tool(dir / "corvane-fake-tool");
    auto want = c.want ? std::optional((*c.want / "corvane-fake-tool").string()) : std::nullopt;
    EXPECT_EQ(detect_global_binary("corvane-fake-tool"), want) << c.places.size();
  }
}

TEST_F(ToolResolutionTest, LoginShellProbeQuotesTheName) {
  const fs::path login_bin = tmp() / "login-bin";
  use_login_shell_with(login_bin);
  // The quote, the space and the `$(x)` would each change the shell command if the name were not
  // quoted; the file is found only if `which` gets the name unchanged.
  write_tool(login_bin / "it's $(x)");
  EXPECT_EQ(detect_global_binary("it's $(x)"), (login_bin / "it's $(x)").string());
}

TEST_F(ToolResolutionTest, AnyEntryInAFixedFolderCountsAndOddNamesAreNotProbed) {
  use_fake_shell("printed by the shell");
  // A folder, not a program: being there is enough for a match.
  fs::create_directories(fixed(0) / "tooldir");
  EXPECT_EQ(detect_global_binary("tooldir"), (fixed(0) / "tooldir").string());
  EXPECT_EQ(detect_global_binary("elsewhere"), "printed by the shell");
  for (const char* name : {"a/b", "..", ".", ""}) {
    EXPECT_EQ(detect_global_binary(name), std::nullopt) << name;
  }
  // One probe in all: "tooldir" was found before the shell was needed, and the four odd names were
  // turned down without asking it.
  EXPECT_EQ(probes(), "which 'elsewhere' 2>/dev/null\n");
}

TEST_F(ToolResolutionTest, CandidatesAreBinaryNameThenDetectNamesOnce) {
  use_login_shell_with(tmp() / "login-bin");
  // The first candidate is reachable only through the shell and the second lies in the first fixed
  // folder. The first still wins, so each name is tried in all places before the next name.
  write_tool(tmp() / "login-bin/main-name");
  write_tool(fixed(0) / "alias");
  Executor executor;
  executor.binary_name = "main-name";
  executor.detect_binary_names = {"alias"};
  EXPECT_EQ(detect_tool_binary(executor), (tmp() / "login-bin/main-name").string());

  // An empty answer counts as not found, so every candidate gets tried. The four names x, x, y, x
  // lead to two probes.
  use_fake_shell("");
  executor.binary_name = "x";
  executor.detect_binary_names = {"x", "y", "x"};
  EXPECT_EQ(detect_tool_binary(executor), std::nullopt);
  EXPECT_EQ(probes(), "which 'x' 2>/dev/null\nwhich 'y' 2>/dev/null\n");
  EXPECT_EQ(detect_tool_binary(Executor{}), std::nullopt);
}

TEST_F(ToolResolutionTest, ResolvesVenvScriptsInOrder) {
  catalog_.set(
      json::Value::array({catalog_entry("tool-a", {{"runVia", "venv_script"},
                                                   {"binaryName", "tool-a-cli"},
                                                   {"envName", "envA"},
                                                   {"installHint", "pip install tool-a"}})}));
  const fs::path in_root = pip_root() / "tool-a-cli";
  const fs::path in_venv = pip_root() / "envA/bin/tool-a-cli";
  const fs::path installed = tmp() / "installed/tool-a-cli";
  const fs::path detected = fixed(1) / "tool-a-cli";
  write_record("tools", "tool-a.json", "tool-a", installed.string());
  const std::vector<fs::path> places = {in_root, in_venv, installed, detected};
  for (const auto& p : places) write_tool(p);
  // Starts with the tool in all four places and removes the winner each round, so the list order
  // is the expected order of precedence. After the last round nothing is left, and the error
  // carries the entry's install hint.
  for (const auto& p : places) {
    EXPECT_EQ(resolve_tool_command("tool-a"), (ResolvedToolCommand{p.string(), {}, std::nullopt}));
    fs::remove(p);
  }
  EXPECT_EQ(resolve_tool_binary("tool-a"),
            std::unexpected("'tool-a-cli' is not installed. pip install tool-a"));
}

TEST_F(ToolResolutionTest, ResolvesPythonModules) {
  catalog_.set(json::Value::array(
      {catalog_entry("py-tool", {{"runVia", "python_module"}, {"pythonModule", "pkg.main"}}),
       catalog_entry("py-broken", {{"runVia", "python_module"}})}));
  EXPECT_EQ(
      resolve_tool_command("py-broken"),
      std::unexpected("Tool 'py-broken' has run_via=python_module but no python_module field"));
  // The entry has no install hint, so the message ends with the general advice.
  EXPECT_EQ(resolve_tool_command("py-tool"),
            std::unexpected("Python with 'pkg.main' is not available. install it manually"));

  // A program named `python` in the last fixed folder will do while the tool has no environment of
  // its own.
  write_tool(fixed(2) / "python");
  EXPECT_EQ(resolve_tool_command("py-tool"),
            (ResolvedToolCommand{(fixed(2) / "python").string(), {"-m", "pkg.main"}, {}}));

  // Without an `envName` the environment folder is named after the tool id, and its interpreter
  // goes before the one in the fixed folder.
  const fs::path python = write_tool(pip_root() / "py-tool/bin/python3");
  const fs::path model = write_file(tmp() / "models/real/weights.bin", "w");
  // The record's path runs through a link, but the expected folder is the real one, models/real,
  // with links resolved.
  fs::create_directory_symlink(tmp() / "models/real", tmp() / "link");
  write_record("tools", "py-tool.json", "py-tool", (tmp() / "link/weights.bin").string());
  EXPECT_EQ(resolve_tool_command("py-tool"),
            (ResolvedToolCommand{
                python.string(), {"-m", "pkg.main"}, fs::canonical(model).parent_path().string()}));
}

TEST_F(ToolResolutionTest, ResolvesCommandLineToolsAndReportsCatalogErrors) {
  catalog_.set(json::Value::array(
      {catalog_entry("cli-tool", {{"runVia", "Venv_Script"}, {"binaryName", "clibin"}}),
       catalog_entry("bare")}));
  // The recorded program does not exist yet, so the record is passed over.
  write_record("tools", "cli-tool.json", "cli-tool", (tmp() / "deleted").string());
  EXPECT_EQ(resolve_tool_command("cli-tool"),
            std::unexpected("'clibin' is not installed. install it manually"));
  write_tool(fixed(0) / "clibin");
  EXPECT_EQ(resolve_tool_binary("cli-tool"), (fixed(0) / "clibin").string());
  // Creating the recorded file is enough to make the same record count, and it then goes before
  // the fixed folder.
  const fs::path installed = write_tool(tmp() / "deleted");
  EXPECT_EQ(resolve_tool_binary("cli-tool"), installed.string());

  // Ids are compared with case.
  EXPECT_EQ(resolve_tool_command("Cli-tool"),
            std::unexpected("Tool 'Cli-tool' not found in catalog"));
  EXPECT_EQ(resolve_tool_command("bare"), std::unexpected("Tool 'bare' has no executor config"));
  // The body is still a valid empty list, so the error comes from the status. The earlier catalog
  // is not reused.
  catalog_.set(json::Value::array(), 404);
  auto failed = resolve_tool_binary("cli-tool");
  ASSERT_FALSE(failed);
  // Compares the start of the message and leaves open what follows "for".
  EXPECT_EQ(failed.error().rfind("Catalog HTTP 404 Not Found for ", 0), 0u) << failed.error();
}

TEST_F(ToolResolutionTest, AttributesProgramNamesToCatalogEntries) {
  auto entry = [](std::string id, std::optional<Executor> executor) {
    ModelEntry e;
    e.model_id = std::move(id);
    e.executor = std::move(executor);
    return e;
  };
  // "shared" is claimed twice: as the program name of b-tool and as a detect name of the later
  // c-tool. The expected answer is b-tool.
  const std::vector<ModelEntry> catalog = {
      entry("a-none", std::nullopt),
      entry("b-tool", Executor{.binary_name = "shared", .detect_binary_names = {"b-alt"}}),
      entry("c-tool",
            Executor{.binary_name = "c", .detect_binary_names = {"shared", "/usr/bin/c"}}),
  };
  // Names match as whole strings: "/usr/bin/c" is found because it is listed in that form, while
  // another case or a leading space finds nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"shared", "b-tool"}, {"b-alt", "b-tool"},  {"c", "c-tool"},    {"/usr/bin/c", "c-tool"},
      {"C", std::nullopt},  {" c", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(resolve_binary_to_model_id(catalog, name), want) << name;
  }
}

TEST_F(ToolResolutionTest, SearchPathStartsWithThePipBinRoot) {
  env::set("PATH", "/a:/b");
  EXPECT_EQ(path_with_corvane_bin_prepended(), pip_root().string() + ":/a:/b");
  // A search path that is not valid UTF-8 counts as empty, and the separator stays.
  env::set("PATH", "/bad\xff");
  EXPECT_EQ(path_with_corvane_bin_prepended(), pip_root().string() + ":");
  env::set("PATH", "/a");
  env::set("HOME", "");
  // With HOME empty the home folder could still come from the user database, so that is switched
  // off as well. With no home folder the search path comes back unchanged. TearDown switches the
  // database on again.
  testing::set_user_database_enabled(false);
  EXPECT_EQ(path_with_corvane_bin_prepended(), "/a");
}

TEST_F(ToolResolutionTest, DetectsToolStatuses) {
  // The shell answers each probe with text that is no path, and the statuses below must not show
  // it as a global path.
  use_fake_shell("not a path");
  // The entries without a program name are missing from the expected answer, while the one of kind
  // "model" is present. The answer is ordered by id, not as listed here.
  catalog_.set(json::Value::array(
      {catalog_entry("t-global", {{"binaryName", "gbin"}, {"installHint", "brew install g"}}),
       catalog_entry("t-local", {{"binaryName", "lbin"}}),
       catalog_entry("t-first-missing", {{"binaryName", "mbin"}}),
       catalog_entry("t-no-binary", json::Value::object()), catalog_entry("t-no-executor"),
       catalog_entry("a-model", {{"binaryName", "abin"}}, json::Value::array(), "model")}));
  write_tool(fixed(1) / "gbin");
  const fs::path local = write_tool(tmp() / "local-bin");
  write_record("tools", "t-local.json", "t-local", local.string());
  write_record("tools", "t-first-missing.json", "t-first-missing", "/missing", "q1");
  // This record's file exists, yet the expected local path is null: it does not stand in for the
  // record whose file is missing.
  write_record("tools", "t-first-missing-2.json", "t-first-missing", local.string(), "q2");

  test::TestHost host;
  auto answer = host.call_json("models_detect_tools", "{}");
  ASSERT_TRUE(answer) << answer.error();
  auto status = [](std::string id, std::string bin, json::Value global, json::Value local,
                   json::Value hint = nullptr) {
    json::Value source = nullptr;
    // The order of these two lines makes a global path win over a local one.
    if (!local.is_null()) source = "local";
    if (!global.is_null()) source = "global";
    const bool available = !source.is_null();
    return json::Value{{"modelId", id},      {"binaryName", bin},      {"globalPath", global},
                       {"localPath", local}, {"available", available}, {"source", source},
                       {"installHint", hint}};
  };
  EXPECT_EQ(json::to_value(*answer),
            json::Value::array({
                status("a-model", "abin", nullptr, nullptr),
                status("t-first-missing", "mbin", nullptr, nullptr),
                status("t-global", "gbin", (fixed(1) / "gbin").string(), nullptr, "brew install g"),
                status("t-local", "lbin", nullptr, local.string()),
            }));
}

TEST_F(ToolResolutionTest, ResolvesACommandLineToItsModelId) {
  catalog_.set(json::Value::array({catalog_entry("ff", {{"binaryName", "ffmpeg"}})}));
  test::TestHost host;
  EXPECT_EQ(host.call_json("models_resolve_command_to_model_id", R"({"command":" \t\u3000 "})"),
            json::Ordered(nullptr));
  // A command of nothing but white space, the wide U+3000 included, is answered without fetching
  // the catalog.
  EXPECT_EQ(catalog_.requests(), 0);
  // U+3000 before the program name and U+00A0 after it both count as white space, so the first
  // word is "ffmpeg".
  EXPECT_EQ(host.call_json("models_resolve_command_to_model_id",
                           R"({"command":"\u3000ffmpeg\u00a0-i in.wav"})"),
            json::Ordered("ff"));
  // The folder is not stripped from the first word, so a full path does not match the plain name.
  EXPECT_EQ(
      host.call_json("models_resolve_command_to_model_id", R"({"command":"/usr/bin/ffmpeg -i x"})"),
      json::Ordered(nullptr));
  // A missing `command` is an error, unlike a blank one, which answers null.
  EXPECT_FALSE(host.call_json("models_resolve_command_to_model_id", "{}"));
  catalog_.set(json::Value::array(), 500);
  auto failed = host.call_json("models_resolve_command_to_model_id", R"({"command":"ffmpeg"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Catalog HTTP 500 Internal Server Error for ", 0), 0u);
}

}  // namespace
}  // namespace corvane::models
