#include "services/models/pip_install.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "services/models/fake_python.hpp"
#include "services/models/model_store.hpp"
#include "services/models/store_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

namespace corvane::models {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(PipToolUrl, SplitsSpecAndPythonVersion) {
  struct Case {
    std::string url;
    std::optional<PipToolUrl> expected;
  };
  const Case cases[] = {
      {"pip://", std::nullopt},
      {"pip://  \t ", std::nullopt},
      {"PIP://pkg", std::nullopt},
      {"pip:/pkg", std::nullopt},
      {"pip://pkg", PipToolUrl{"pkg", "3.12"}},
      {"pip:// pkg ", PipToolUrl{"pkg", "3.12"}},
      {"pip://pkg:3.11", PipToolUrl{"pkg", "3.11"}},
      {"pip://pkg==1.0:2.7", PipToolUrl{"pkg==1.0", "2.7"}},
      {"pip://a:b:3.10", PipToolUrl{"a:b", "3.10"}},
      {"pip://pkg :3.0", PipToolUrl{"pkg", "3.0"}},
      {"pip://pkg:3.15", PipToolUrl{"pkg", "3.15"}},
      // Versions that fail the test stay part of the requirement.
      {"pip://pkg:3.16", PipToolUrl{"pkg:3.16", "3.12"}},
      {"pip://pkg:3", PipToolUrl{"pkg:3", "3.12"}},
      {"pip://pkg:3.11.2", PipToolUrl{"pkg:3.11.2", "3.12"}},
      {"pip://pkg: 3.11", PipToolUrl{"pkg: 3.11", "3.12"}},
      {"pip://pkg:2.6", PipToolUrl{"pkg:2.6", "3.12"}},
      {"pip://pkg:+.1", PipToolUrl{"pkg:+.1", "3.12"}},
      {"pip://pkg:3.99999999999", PipToolUrl{"pkg:3.99999999999", "3.12"}},
      {"pip://:3.11", PipToolUrl{":3.11", "3.12"}},
      // Signs and leading zeros pass and are kept as written.
      {"pip://pkg:+3.+9", PipToolUrl{"pkg", "+3.+9"}},
      {"pip://pkg:03.012", PipToolUrl{"pkg", "03.012"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_pip_tool_url(c.url), c.expected);
  }
}

TEST(PipNames, ModuleNamesAndScriptCandidates) {
  // A module name is one or more identifiers joined by single dots, each starting with a letter or
  // an underscore.
  for (const char* good : {"pkg", "pkg.cli", "_a.b_2.C"}) EXPECT_TRUE(is_python_module_name(good));
  for (const char* bad :
       {"", ".", "pkg.", ".pkg", "a..b", "2pkg", "a.2b", "a-b", "a b", "os;ls", "a\"b", "é"}) {
    // The name ends up unquoted in a shell script, so a space, quote or semicolon must be refused
    // before the shim is written.
    EXPECT_FALSE(is_python_module_name(bad)) << bad;
  }
  EXPECT_EQ(pip_venv_script_candidates("/v", "tool"), std::vector<fs::path>{"/v/bin/tool"});
  // The name as written is tried first; the underscore form is added only when the name has
  // hyphens.
  EXPECT_EQ(pip_venv_script_candidates("/v", "my-cli-x"),
            (std::vector<fs::path>{"/v/bin/my-cli-x", "/v/bin/my_cli_x"}));
}

// Keeps every event.
class PipRecorder : public AppHandle {
 public:
  void emit(std::string_view name, json::Value payload) override {
    // An install may send events from a worker thread while the test thread reads them, as the
    // cancellation test does.
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
  }
  // Returns a copy, so callers can go through the events after the lock is released.
  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Takes no lock of its own: events() locks, and a std::mutex must not be locked twice by the
  // same thread.
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) {
      if (name == kDownloadLogEvent) out.push_back(payload["line"].get<std::string>());
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

class PipInstallTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    test::install_fake_python(fakebin());
  }
  void TearDown() override {
    // A cancellation outlives the install it stopped and would make the next install of "tool"
    // answer "cancelled".
    clear_cancel("tool");
    StoreSandbox::TearDown();
  }

  fs::path fakebin() const { return tmp() / "fakebin"; }
  fs::path record(const std::string& id) const { return store() / "tools/audio" / (id + ".json"); }
  // The requirement steers the scripted interpreter: "scripts=x" installs a script x,
  // "module-only" installs none, "fail-pkg" exits with 2, "killed" ends without an exit code and
  // "slow" runs until it is cancelled. Without a window the handle is null, which switches child
  // processes from streamed to collected output.
  std::expected<std::string, std::string> install(const std::string& requirement,
                                                  const std::string& file_name = "tool",
                                                  std::string id = "tool",
                                                  std::optional<std::string> module = std::nullopt,
                                                  bool with_window = true) {
    return install_via_pip(with_window ? &app_ : nullptr, id, requirement, "tool", "audio",
                           file_name, "3.12", module);
  }

  PipRecorder app_;
};

TEST_F(PipInstallTest, ResolvesTheFirstWorkingInterpreter) {
  const fs::path bin = tmp() / "probe";
  // PATH holds nothing but this folder, so interpreters of the machine cannot be picked up.
  env::set("PATH", bin.string());
  // This candidate exists but fails when run, so it has to be passed over; being present is not
  // enough.
  write_file(bin / "python3.11", "#!/bin/sh\nexit 1\n", true);
  // Succeeds only for the arguments "-c" and "import sys", which pins the command used as the
  // probe.
  write_file(bin / "python", "#!/bin/sh\n[ \"$1 $2\" = \"-c import sys\" ]\n", true);
  // The version is trimmed before use. With python3.11 failing and python3 absent, the search gets
  // as far as plain python.
  EXPECT_EQ(pip_package_installer::resolve_python_executable(" 3.11 "), "python");
  write_file(bin / "python3", "#!/bin/sh\nexit 0\n", true);
  EXPECT_EQ(pip_package_installer::resolve_python_executable("3.11"), "python3");
  write_file(bin / "python3.11", "#!/bin/sh\nexit 0\n", true);
  // Each file added above moves the answer one step forward, which shows the order: python3.11,
  // python3, python.
  EXPECT_EQ(pip_package_installer::resolve_python_executable("3.11"), "python3.11");

  fs::remove_all(bin);
  EXPECT_EQ(pip_package_installer::resolve_python_executable("3.9").error(),
            "No usable Python found for version 3.9. Install Python 3.9 and add it to PATH (the "
            "app uses venv and `python -m pip`; a global `pip` command is not required).");
}

TEST_F(PipInstallTest, RunsChildrenStreamedOrCollected) {
  struct Case {
    std::string script;
    bool window;
    std::optional<std::string> error;  // none: success
  };
  // With a window, stderr goes to the log and the error holds only the exit status, which is None
  // when a signal ended the child. Without one, the error is the trimmed stderr, so a silent
  // failure gives an empty text.
  const Case cases[] = {
      {"echo out; echo err >&2", true, std::nullopt},
      {"echo out; echo err >&2; exit 2", true, "Command failed (exit code: Some(2))"},
      {"kill -9 $$", true, "Command failed (exit code: None)"},
      {"echo out; echo ' oops ' >&2; exit 3", false, "oops"},
      {"exit 1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = run_command_maybe_stream(c.window ? &app_ : nullptr, "tool",
                                           {.program = "/bin/sh", .args = {"-c", c.script}});
    if (!c.error) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    }
  }
  // Only streamed runs send their lines.
  EXPECT_EQ(app_.log_lines(),
            (std::vector<std::string>{"out", "[stderr] err", "out", "[stderr] err"}));

  // A program that cannot be started is reported with a different prefix in each mode, so both are
  // checked.
  const process::Options missing{.program = (tmp() / "missing").string()};
  EXPECT_TRUE(run_command_maybe_stream(&app_, "tool", missing)
                  .error()
                  .starts_with("Failed to spawn process: No such file"));
  EXPECT_TRUE(run_command_maybe_stream(nullptr, "tool", missing)
                  .error()
                  .starts_with("Failed to run command: No such file"));
}

TEST_F(PipInstallTest, InstallsLinksAndRecordsAConsoleScript) {
  // The catalog name has hyphens; the package installs the underscore form.
  auto installed = install("scripts=my_tool", "my-tool", "My Tool");
  ASSERT_TRUE(installed) << installed.error();
  // The id "My Tool" becomes the folder My_Tool, since its space is replaced. The link takes the
  // name of the script that was found, my_tool, not the catalog's my-tool.
  const fs::path venv = pip_root() / "My_Tool";
  const fs::path link = pip_root() / "my_tool";
  EXPECT_EQ(*installed, link.string());
  EXPECT_EQ(fs::read_symlink(link), venv / "bin/my_tool");

  auto meta = read_install_meta(*files::read(record("My Tool")));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->model_id, "My Tool");
  // The record also keeps the name of the script found, so it agrees with the link.
  EXPECT_EQ(meta->file_name, "my_tool");
  EXPECT_EQ(meta->category, "audio");
  // No quant id is passed in; the record derives one from the model id by adding "-pip".
  EXPECT_EQ(meta->quant_id, "My Tool-pip");
  EXPECT_EQ(meta->path, link.string());
  EXPECT_EQ(meta->source, "local");
  EXPECT_EQ(meta->brew_formula, std::nullopt);

  auto events = app_.events();
  ASSERT_FALSE(events.empty());
  // The progress event comes before any child output, with zeros for the byte counts and the
  // percentage.
  EXPECT_EQ(events.front().first, kDownloadProgressEvent);
  EXPECT_EQ(events.front().second, (json::Value{{"modelId", "My Tool"},
                                                {"downloadedBytes", 0},
                                                {"totalBytes", 0},
                                                {"percent", 0},
                                                {"status", "installing_via_pip"}}));
  EXPECT_EQ(app_.log_lines(),
            (std::vector<std::string>{"created " + venv.string(), "Collecting scripts=my_tool",
                                      "Successfully installed scripts=my_tool"}));

  // A second install replaces the link's old entry and rewrites the record.
  fs::remove(link);
  // A plain file now holds the name, so the install has to replace the entry rather than reuse a
  // link that is already right.
  write_file(link, "stale");
  ASSERT_TRUE(install("scripts=my_tool", "my-tool", "My Tool"));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(PipInstallTest, WritesAModuleShimForModuleOnlyPackages) {
  auto installed = install("module-only", "mod-cli", "tool", "pkg.cli");
  ASSERT_TRUE(installed) << installed.error();
  // The shim is written inside the environment under the catalog's name and then linked like a
  // real script.
  const fs::path shim = pip_root() / "tool/bin/mod-cli";
  EXPECT_EQ(*installed, (pip_root() / "mod-cli").string());
  EXPECT_EQ(fs::read_symlink(pip_root() / "mod-cli"), shim);
  // exec puts the interpreter in place of the shell, so its exit status reaches the caller
  // directly, and the quoted "$@" keeps arguments with spaces whole.
  EXPECT_EQ(*files::read(shim), "#!/bin/sh\nexec \"" + (pip_root() / "tool/bin/python3").string() +
                                    "\" -m pkg.cli \"$@\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(shim.c_str(), &st), 0);
  // The mask drops the file type but keeps the special bits, so the mode must be exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A package with a matching script gets no shim even with a module.
  ASSERT_TRUE(install("scripts=tool", "tool", "tool", "pkg.cli"));
  EXPECT_EQ(*files::read(pip_root() / "tool/bin/tool"), "#!/bin/sh\necho \"tool $*\"\n");
}

// The shim runs the installed module, never one of that name in the folder
// it is started from (a project's).
TEST_F(PipInstallTest, ModuleShimIgnoresAModuleInTheWorkingFolder) {
  // Uses a real environment because the result depends on how Python itself searches for modules.
  const fs::path venv = tmp() / "venv";
  const auto site = test::make_real_venv(venv);
  // The -P option expected below exists from Python 3.11 on.
  if (!site) GTEST_SKIP() << "needs /usr/bin/python3 3.11 or later with venv";
  write_file(*site / "voxtool.py", "import sys\nprint('installed', sys.argv[1:])\n");
  const fs::path project = tmp() / "project";
  // Leaves a file behind when it runs, so a wrong import shows even if its output were lost.
  write_file(project / "voxtool.py", "open('planted-ran', 'w').close()\nprint('planted')\n");

  auto shim = write_python_module_cli_shim(venv, "voxtool", "voxtool");
  ASSERT_TRUE(shim) << shim.error();
  EXPECT_EQ(*files::read(*shim),
            "#!/bin/sh\nexec \"" + (venv / "bin/python3").string() + "\" -P -m voxtool \"$@\"\n");
  // Starting in the project folder matters: python -m normally puts the working folder first on
  // the module path, and -P prevents that.
  auto ran =
      process::run({.program = shim->string(), .args = {"--version"}, .cwd = project.string()});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout_bytes, "installed ['--version']\n") << ran->stderr_bytes;
  EXPECT_FALSE(fs::exists(project / "planted-ran"));
}

TEST_F(PipInstallTest, FailuresLeaveTheEnvironmentAndName) {
  struct Case {
    std::string requirement;
    std::optional<std::string> module;
    bool window;
    std::string error;
  };
  const std::string venv = (pip_root() / "tool").string();
  // The cases share the id "tool", so those after the first meet an environment that already
  // exists. A bad module name is refused with its own message, and the two fail-pkg rows differ
  // only in the window: streamed gives the exit status, collected gives pip's own text.
  const Case cases[] = {
      {"nothing", std::nullopt, true,
       "Installed nothing but could not find a matching script in the venv (tried [\"" + venv +
           "/bin/my-tool\", \"" + venv +
           "/bin/my_tool\"] for catalog name \"my-tool\"). If this package only supports `python "
           "-m <module>`, add \"pipPythonModule\" to the catalog quant."},
      {"nothing", "os; rm -rf /", true, "invalid Python module name: `os; rm -rf /`"},
      {"fail-pkg", std::nullopt, true,
       "pip install fail-pkg failed: Command failed (exit code: Some(2))"},
      {"killed", std::nullopt, true, "pip install killed failed: Command failed (exit code: None)"},
      {"fail-pkg", std::nullopt, false,
       "pip install fail-pkg failed: ERROR: No matching distribution found for fail-pkg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requirement);
    auto result = install(c.requirement, "my-tool", "tool", c.module, c.window);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    // The link and the record come after the script is found, so a failed install leaves the
    // environment but neither of those.
    EXPECT_TRUE(fs::exists(pip_root() / "tool/bin/python3"));
    EXPECT_FALSE(fs::exists(pip_root() / "my-tool"));
    EXPECT_FALSE(fs::exists(record("tool")));
  }

  // No interpreter at all.
  env::set("PATH", (tmp() / "empty").string());
  EXPECT_TRUE(install("scripts=tool").error().starts_with("No usable Python found for version"));
}

TEST_F(PipInstallTest, EnvironmentStepFailures) {
  // With no interpreter in the new environment, the error names bin/python, the same fallback that
  // venv_python_path gives.
  const std::string no_python = (pip_root() / "nopython/bin/python").string();
  struct Case {
    std::string id;
    bool window;
    std::string error;
  };
  // Here the model id picks the failure: "novenv" makes the venv step exit with 3, and "nopython"
  // lets it succeed without creating an interpreter.
  const Case cases[] = {
      {"novenv", true, "python -m venv failed: Command failed (exit code: Some(3))"},
      {"novenv", false, "python -m venv failed: venv broke"},
      {"nopython", true,
       "venv was created but Python executable not found at \"" + no_python + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(install("scripts=x", "x", c.id, std::nullopt, c.window).error(), c.error);
  }
}

TEST_F(PipInstallTest, TheDownloadRouteTakesTheModuleOfTheChosenVariant) {
  test::LoopbackCatalog catalog;
  // Both variants share the file name "cli", so only the module inside the shim shows which one
  // was chosen.
  json::Value quants = json::Value::array();
  for (const char* id : {"a", "b"}) {
    quants.push_back({{"quantId", id},
                      {"label", id},
                      {"fileName", "cli"},
                      {"fileSizeGb", 0},
                      {"downloadUrl", std::string("pip://module-only-") + id},
                      {"format", "pip"},
                      {"pipPythonModule", std::string("pkg.") + id}});
  }
  catalog.set(json::Value::array({test::catalog_entry("tool", nullptr, quants)}));
  // download_model reaches the pip installer through this route, so it must be registered before
  // the first call.
  set_install_route("pip://", pip_install_route());
  struct Case {
    std::string url;
    std::optional<std::string> quant_id;
    std::string module;
  };
  // The first case pairs the address of "a" with the id "b", so it passes only if the id takes
  // precedence. In the second, "zzz" matches no variant and the address decides.
  const Case cases[] = {
      {"pip://module-only-a", "b", "pkg.b"},    // by quant id first
      {"pip://module-only-b", "zzz", "pkg.b"},  // else by address
      {"pip://module-only-a", std::nullopt, "pkg.a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // An earlier shim would count as the package's script.
    fs::remove_all(pip_root() / "tool");
    auto installed = download_model(app_, {.model_id = "tool",
                                           .download_url = c.url,
                                           .file_name = "cli",
                                           .category = "tool",
                                           .quant_id = c.quant_id});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (pip_root() / "cli").string());
    // The end of the shim holds the module name, which is the part that differs between variants.
    EXPECT_TRUE(
        files::read(pip_root() / "tool/bin/cli")->ends_with(" -m " + c.module + " \"$@\"\n"));
  }
  // Without a module the package's missing script fails the install.
  EXPECT_TRUE(download_model(app_, {.model_id = "tool",
                                    .download_url = "pip://module-only-c",
                                    .file_name = "other",
                                    .category = "tool"})
                  .error()
                  .starts_with("Installed module-only-c but could not find a matching script"));
}

TEST_F(PipInstallTest, RefusesNamesThatAreNotOneComponent) {
  // An existing neighbour makes the root listable and would reveal an install that wrote or
  // removed something there.
  fs::create_directories(pip_root() / "other");
  for (const char* id : {"", ".", "..", "a/b", "../x"}) {
    SCOPED_TRACE(id);
    auto result = install("scripts=tool", "tool", id);
    ASSERT_FALSE(result.has_value());
    // The message has to quote the refused id in backticks, so the empty id must show up as an
    // empty pair.
    EXPECT_NE(result.error().find(std::string("`") + id + "`"), std::string::npos)
        << result.error();
  }
  for (const char* file_name : {"..", "a/b", ""}) {
    EXPECT_FALSE(install("scripts=tool", file_name).has_value()) << file_name;
  }
  // Nothing was created: the pip bin root holds only what was there.
  std::vector<fs::path> entries(fs::directory_iterator(pip_root()), {});
  EXPECT_EQ(entries, std::vector<fs::path>{pip_root() / "other"});
  // Names are checked before the first progress event, so a refusal sends nothing to the window.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(PipInstallTest, ADanglingLinkLeavesTheRecordPointingIntoTheEnvironment) {
  fs::create_directories(pip_root());
  // A link to nowhere already holds the name that the install wants to use.
  fs::create_symlink(tmp() / "gone", pip_root() / "cli");
  auto installed = install("scripts=cli", "cli");
  ASSERT_TRUE(installed) << installed.error();
  // The install still succeeds, but it returns the script inside the environment, and the record
  // must hold that same path.
  EXPECT_EQ(*installed, (pip_root() / "tool/bin/cli").string());
  EXPECT_EQ(read_install_meta(*files::read(record("tool")))->path, *installed);
}

TEST_F(PipInstallTest, CancellingEndsTheRunningChild) {
  // The worker writes this and the test reads it only after join, so it needs no lock.
  std::expected<std::string, std::string> result;
  std::thread worker([&] { result = install("slow"); });
  // Wait until pip has started.
  for (int i = 0; i < 400; ++i) {
    // Polls for at most 400 times 25 ms, about ten seconds. Cancelling before "started" appears
    // could stop an earlier step, and the error would then lack the pip install prefix.
    auto lines = app_.log_lines();
    if (std::ranges::find(lines, "started") != lines.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  cancel_download("tool");
  worker.join();
  // The cancellation reached the running pip step, so it is wrapped in that step's message.
  EXPECT_EQ(result.error(), "pip install slow failed: cancelled");

  // Seen before the interpreter probe, the cancellation answers alone.
  EXPECT_EQ(install("scripts=tool").error(), "cancelled");
}

}  // namespace
}  // namespace corvane::models
