// Installs, uninstalls and package managers through the router: a real pip
// install of a wheel built here (no network), found by tool resolution and
// removed again; the package-manager commands with a stand-in `brew`.
#include "common/env.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "services/models/store_fixture.hpp"
#include "services/models/tool_resolution.hpp"
#include "services/package_managers.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvane {
namespace {

using test::catalog_entry;
using test::write_file;
namespace fs = std::filesystem;

// Writes a wheel of the package "hello-corvane" whose console script
// "hello-corvane" prints a greeting.
constexpr const char* kBuildWheel = R"(
import base64, hashlib, sys, zipfile
out = sys.argv[1]
info = "hello_corvane-1.0.dist-info"
files = {
    "hello_corvane/__init__.py": "def main():\n    print('hello from a wheel')\n",
    info + "/METADATA": "Metadata-Version: 2.1\nName: hello-corvane\nVersion: 1.0\n",
    info + "/WHEEL": "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    info + "/entry_points.txt": "[console_scripts]\nhello-corvane = hello_corvane:main\n",
}
record = []
with zipfile.ZipFile(out, "w") as z:
    for path, text in files.items():
        data = text.encode()
        z.writestr(path, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(info + "/RECORD,,")
    z.writestr(info + "/RECORD", "\n".join(record) + "\n")
)";

// Each test starts with a wheel built on the spot, so the install under test runs real pip against
// a real package. The test itself fills the catalog and sends its commands through the host.
class RealPipTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    // The sandbox is set up first, because the wheel's path below is built from its tmp().
    StoreSandbox::SetUp();
    // pip must not look for anything beyond the wheel file.
    env::set("PIP_NO_INDEX", "1");
    // Without this setting pip may also check for a newer release of itself and print a notice
    // about it.
    env::set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    // pip reads package, version and tags from a wheel's file name, so this name has to agree with
    // the metadata in the build script: hello_corvane, 1.0 and py3-none-any. The hyphen of the
    // package name becomes an underscore here.
    wheel_ = tmp() / "wheels/hello_corvane-1.0-py3-none-any.whl";
    fs::create_directories(wheel_.parent_path());
    // With `-c` Python puts the first argument after the code in sys.argv[1], which is where the
    // script takes its output path from.
    auto built = process::run({.program = "python3", .args = {"-c", kBuildWheel, wheel_.string()}});
    // A failed launch leaves only an error text, while a script that ran and failed explains
    // itself on stderr, so the message picks one of the two. A fatal failure in SetUp also keeps
    // the test body from running.
    ASSERT_TRUE(built && built->exit_code == 0) << (built ? built->stderr_bytes : built.error());
  }

  // Declared before the host and so destroyed after it.
  test::LoopbackCatalog catalog_;
  test::TestHost host_;
  fs::path wheel_;
};

// Follows one package through its whole life: download by URL, lookup of the command, a run of it,
// the listing and the deletion. Each step relies on what the one before left on disk.
TEST_F(RealPipTest, InstallsAWheelFindsItsToolAndDeletesOnlyItsEnvironment) {
  const std::string url = "pip://" + wheel_.string();
  // The catalog offers the same URL and quantId as the request below. The "venv_script" entry
  // names the binary that the wheel's console script creates.
  catalog_.set(json::Value::array(
      {catalog_entry("hello-corvane", {{"runVia", "venv_script"}, {"binaryName", "hello-corvane"}},
                     {{{"quantId", "py"},
                       {"label", "pip"},
                       {"fileName", "hello-corvane"},
                       {"fileSizeGb", 0},
                       {"downloadUrl", url},
                       {"format", "pip"}}})}));
  // A neighbouring environment that no command here is asked to touch. Its content is read again
  // at the end, so a deletion reaching beyond its own folder would show.
  const fs::path other = write_file(pip_root() / "other-env/bin/python3", "keep");

  const json::Value input{{"modelId", "hello-corvane"},
                          {"downloadUrl", url},
                          {"fileName", "hello-corvane"},
                          {"category", "audio"},
                          {"quantId", "py"}};
  auto answer = host_.call("models_download", json::Value{{"input", input}});
  // The text after << is evaluated only when the assertion fails, so error() is not asked of a
  // successful answer.
  ASSERT_TRUE(answer) << answer.error();
  // The script shares its name with the environment folder, so no link can
  // be made: the install answers the script inside the environment.
  const fs::path script = pip_root() / "hello-corvane/bin/hello-corvane";
  EXPECT_EQ(*answer, script.string());
  EXPECT_TRUE(fs::is_directory(pip_root() / "hello-corvane"));

  // Resolution starts from the model id alone and has to arrive at the same script the install
  // answered.
  auto command = models::resolve_tool_command("hello-corvane");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->program, script.string());
  // Running the script shows more than that it exists: it must find its interpreter and import the
  // installed package.
  auto run = process::run({.program = command->program});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "hello from a wheel\n");

  auto listed = host_.call("models_list_installed");
  ASSERT_TRUE(listed);
  // Just one entry: the hand-made other-env folder does not count as an installed model.
  ASSERT_EQ(listed->size(), 1u);
  // The listing reports its own id for the pip install, not the "py" the request was made with.
  EXPECT_EQ((*listed)[0]["quantId"], "hello-corvane-pip");

  // No quantId is given here; model and category are enough to delete the install.
  auto deleted =
      host_.call("models_delete", json::Value{{"modelId", "hello-corvane"}, {"category", "audio"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(fs::exists(pip_root() / "hello-corvane"));
  // The install's record lies in a folder named after the category, so it has to go along with the
  // environment.
  EXPECT_FALSE(fs::exists(store() / "tools/audio/hello-corvane.json"));
  EXPECT_EQ(*files::read(other), "keep");
  // With both gone, resolution must fail rather than answer a path that no longer exists.
  EXPECT_FALSE(models::resolve_tool_command("hello-corvane").has_value());
}

// Shell scripts take the place of the real programs, so detection and install run without changing
// the machine. The steps share one host and one PATH.
TEST(PackageManagerCommands, DetectInstallAndOpen) {
  test::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  // Python is missing; Homebrew is there and installs it.
  write_file(
      bin / "which",
      "#!/bin/sh\n[ \"$1\" = brew ] && echo " + (bin / "brew").string() + "\n[ \"$1\" = brew ]\n",
      true);
  // Both Python names fail whatever they are asked, and they hide a working Python that may be in
  // the system folders.
  write_file(bin / "python3", "#!/bin/sh\nexit 1\n", true);
  write_file(bin / "python", "#!/bin/sh\nexit 1\n", true);
  // Echoes its arguments, which turns the command line it was started with into an output line the
  // test can compare.
  write_file(bin / "brew", "#!/bin/sh\necho \"brew $*\"\n", true);
  env::set("PATH", bin.string() + ":/usr/bin:/bin");
  test::TestHost host;

  auto rows = host.call("package_managers_detect");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // The order of the rows is fixed: Homebrew first, then Python.
  EXPECT_EQ((*rows)[0]["installed"], true);
  EXPECT_EQ((*rows)[0]["path"], (bin / "brew").string());
  EXPECT_EQ((*rows)[1]["installed"], false);

  // The command answers before the install ends; the output follows as events.
  auto started = host.call("package_managers_run_install", json::Value{{"managerId", "python"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->is_null());
  // Lines without a "done" key count as not done, so waiting goes on until the closing event has
  // arrived.
  host.pump_until([](const test::TestHost::Event& e) { return e.payload.value("done", false); });
  std::vector<std::string> lines;
  for (const auto& e : host.events()) {
    EXPECT_EQ(e.name, package_managers::kInstallOutputEvent);
    lines.push_back(e.payload["line"].get<std::string>());
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Starting Python install\u2026", "brew install python@3.12",
                                      "Install completed successfully."}));

  // An unknown id is refused in the answer itself, not later through an event.
  EXPECT_EQ(host.call("package_managers_run_install", json::Value{{"managerId", "nope"}}).error(),
            "Unknown manager: nope");
  EXPECT_FALSE(
      host.call("package_managers_open_install_url", json::Value{{"url", "file:///etc/passwd"}})
          .has_value());
  write_file(bin / "opener",
             "#!/bin/sh\necho \"$1\" > '" + (tmp.path() / "opened").string() + "'\n", true);
  env::set("CORVANE_OPENER", (bin / "opener").string());
  ASSERT_TRUE(host.call("package_managers_open_install_url",
                        json::Value{{"url", "https://example.org/python"}}));
  // The opener runs on its own; wait for what it wrote.
  std::string opened;
  // Waits at most 200 × 25 ms, or 5 seconds. An empty text also means "not yet": the shell creates
  // the file before echo writes to it.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    opened = files::read(tmp.path() / "opened").value_or("");
  }
  // The newline comes from the opener's echo, not from the URL.
  EXPECT_EQ(opened, "https://example.org/python\n");
  // There is no fixture to undo the changed PATH and CORVANE_OPENER, so the test resets the
  // environment itself.
  env::reset_for_tests();
}

}  // namespace
}  // namespace corvane
