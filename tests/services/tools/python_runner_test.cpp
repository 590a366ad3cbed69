/*
 * Tests a tool that runs Python code handed to it as JSON, from the checks on the input, through
 * the choice of interpreter, to the run and its cleanup. Two layers stop deletion: a check of the
 * code's text before anything starts, and a guard that acts while the code runs. Most cases go
 * through run_json, which runs without approval, and compare the complete outcome, a compact JSON
 * text or an error text. Canary files and the script folder are then looked at on disk, since a
 * correct refusal text alone would not show that nothing was changed. Some tests switch the
 * process's working folder or PATH, which the runs depend on.
 */
#include "services/tools/python_runner.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "services/tools/command_approval.hpp"
#include "services/tools/tools_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::tools::python_exec {
namespace {

namespace fs = std::filesystem;

using test::write_file;
using Outcome = std::expected<std::string, std::string>;

// Both layers use this text. The check names the pattern it found, while the guard names
// "os.remove(" for unlink calls as well.
std::string deletion_refusal(std::string_view pattern) {
  return fmt::format(
      "Python code is not allowed to delete files or directories (forbidden pattern: \"{}\"). Use "
      "cli_exec or a workflow step with kind \"cli\" for rm/rmdir\u2014those require explicit "
      "user approval.",
      pattern);
}
// Has no place for a pattern, so it is the same for subprocess, os.popen and the low-level
// multiprocessing starter.
constexpr std::string_view kSubprocessRefusal =
    "Python must not invoke rm/rmdir via subprocess; use cli_exec or workflow kind \"cli\".";
// Reported for os.system in place of the subprocess text, so the refusal depends on the call that
// starts the removal.
constexpr std::string_view kSystemRefusal =
    "Python must not use os.system for deletion; use cli_exec or workflow kind \"cli\".";
// The guard's refusal of a program start that holds `found`, other than rm.
std::string start_refusal(std::string_view found, std::string_view call) {
  // What was found can be a program (shred), a program with its subcommand (git reset) or a whole
  // shell text (echo $(id)).
  return fmt::format(
      "Python must not run \"{}\" via {} without approval; use cli_exec or workflow kind "
      "\"cli\".",
      found, call);
}

// The check matches text and does not parse Python. Letter case is ignored, so OS.Remove( counts,
// and os.remove( is reported even where os.unlink stands before it, so the order of the patterns
// decides and not the place in the code. The os.system row that runs ls is refused because
// "platform" in its comment ends in rm, while print('rm') passes because nothing there starts a
// program.
TEST(PythonDeletionGuard, RefusesDeletingCode) {
  struct Case {
    std::string_view code;
    // Holds nullopt where the check has to let the code through.
    std::optional<std::string> refusal;
  } cases[] = {
      {"import os\nOS.Remove('x')", deletion_refusal("os.remove(")},
      {"os.unlink(a); os.remove(b)", deletion_refusal("os.remove(")},
      {"from pathlib import Path\nPath('a').unlink()", deletion_refusal(".unlink(")},
      {"Path('a').rmdir()", deletion_refusal(".rmdir(")},
      {"import shutil; shutil.rmtree(d)", deletion_refusal("shutil.rmtree")},
      {"cmd = 'rm -r tmp'", deletion_refusal("rm -r ")},
      {"x = 'a rmdir b'", deletion_refusal(" rmdir ")},
      {"import subprocess\nsubprocess.run(['rm', 'x'])", std::string(kSubprocessRefusal)},
      {"os.popen(\"/bin/rm x\")", std::string(kSubprocessRefusal)},
      {"import subprocess\nsubprocess.run(['ls', '-l'])", std::nullopt},
      {"import os\n# platform check\nos.system('ls')", std::string(kSystemRefusal)},
      {"os.system('rmdir x')", std::string(kSystemRefusal)},
      {"# unlink later\nprint(1)", std::nullopt},
      {"print('rm')", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_python_no_deletion(c.code), c.refusal) << c.code;
}

class PythonRunnerTest : public test::ToolsSandbox {
 protected:
  // Runs nobody approved, in the test's project.
  Outcome run_json(const json::Value& input, std::optional<LiveOutput> live = {}) {
    // An exit code other than 0 is still a value here. An error means that the input was rejected,
    // the process could not be started or the guard refused.
    return run(input, live, {}, storage().string());
  }
  // A missing folder counts as empty, and it has to be tested first because is_empty throws on a
  // path that does not exist. Code nobody approved lies in the run's own temporary folder, so this
  // folder may not have been made.
  bool script_folder_empty() const {
    return !fs::exists(script_folder()) || fs::is_empty(script_folder());
  }
};

// Rows with two faults fix the order of the checks: deleting code is reported before a missing
// interpreter, and a missing interpreter before an unknown pip model.
TEST_F(PythonRunnerTest, ChecksTheInputInOrder) {
  std::string largest = "print(1)\n";
  // Exactly at the limit: the 9 bytes of the print line are filled up to 524288 with one long
  // Python comment, so the code still runs and prints 1.
  largest.resize(kMaxCodeBytes, '#');
  std::string too_large = "print(1)\n";
  // One byte over the limit. The filling is blanks, which shows that the size counts the code as
  // given, although code made up of blanks alone is reported as missing.
  too_large.resize(kMaxCodeBytes + 1, ' ');
  struct Case {
    // An object is read by field name and an array by position, so an empty array and one of six
    // elements fail on their length, and a plain number fails on its type.
    json::Value input;
    // Names are trimmed before use, so " My Model " is reported as 'My Model', with the blank
    // turned into an underscore for the folder, My_Model.
    Outcome want;
  } cases[] = {
      {{{"code", " \n\t "}}, std::unexpected("code is required")},
      {{{"code", too_large}}, std::unexpected("code exceeds max size (524288 bytes)")},
      {{{"code", "os.remove('x')"}, {"interpreter", "~/missing"}},
       std::unexpected(deletion_refusal("os.remove("))},
      {{{"code", "print(1)"}, {"interpreter", " ~/missing "}, {"pip_model_id", "m"}},
       std::unexpected("interpreter not found: " + (home() / "missing").string())},
      {{{"code", "print(1)"}, {"pip_model_id", " My Model "}},
       std::unexpected("No app pip venv for catalog model 'My Model'. Install it from the app "
                       "(Models) first; expected under ~/.corvane/bin/My_Model/.")},
      {{{"cwd", "x"}}, std::unexpected("missing field `code`")},
      {json::Value::array(),
       std::unexpected("invalid length 0, expected struct PythonExecInput with 5 elements")},
      {{"print(1)", nullptr, nullptr, nullptr, nullptr, nullptr},
       std::unexpected("invalid length 6, expected fewer elements in array")},
      {5, std::unexpected("invalid type: integer `5`, expected struct PythonExecInput")},
      {{{"code", largest}}, R"({"exit_code":0,"stdout":"1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_json(c.input), c.want) << c.input.dump();
  EXPECT_TRUE(script_folder_empty());
}

// A given interpreter wins over the pip model, a blank one counts as not given, and with neither
// the result is the bare name python3. A link is returned as its own path, not as the path it
// leads to.
TEST_F(PythonRunnerTest, ResolvesTheInterpreter) {
  fs::create_directories(home() / "bin");
  fs::create_symlink("/usr/bin/python3", home() / "bin/py");
  // An empty file is enough, as the test compares the path and does not start it.
  const fs::path venv = write_file(pip_root() / "venv-model/bin/python3", "", true);
  struct Case {
    PythonExecInput input;
    Outcome want;
  } cases[] = {
      {{.interpreter = "  ~/bin/py "}, (home() / "bin/py").string()},
      {{.interpreter = "~/bin/py", .pip_model_id = "venv-model"}, (home() / "bin/py").string()},
      {{.interpreter = " ", .pip_model_id = " venv-model "}, venv.string()},
      {{.interpreter = "~other/py"}, std::unexpected("interpreter not found: ~other/py")},
      {{}, "python3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_python_executable(c.input), c.want) << c.input.interpreter.value_or("");
  }
  // A lone ~ is the home folder itself. In the table above, ~other/py keeps its ~ because a name
  // follows it directly, and it is reported unchanged.
  EXPECT_EQ(expand_interpreter_path(" ~ "), home());
}

// An interpreter a run could have written (in the project, in a run's temporary folder, or
// reached through a link into them) is never started, approved or not; an interpreter of the
// system still is.
TEST_F(PythonRunnerTest, RefusesAnInterpreterARunCouldHaveWritten) {
  const fs::path project = tmp() / "project";
  // Where each interpreter that ran signs (runs nobody approved change only the project).
  const fs::path ran = project / "ran.log";
  // Ignores the Python code and adds its own path to the log, so the log shows which of the
  // planted interpreters were started.
  const std::string fake = fmt::format("#!/bin/sh\necho \"$0\" >> '{}'\n", ran.string());
  write_file(project / "venv/bin/python", fake, true);
  write_file(temp() / "corvane-run-planted/python", fake, true);
  write_file(tmp() / "outside/python", fake, true);
  write_file(project / "python", fake, true);
  // Lies in the folder that is put first in PATH below, so an ordinary PATH lookup would find it.
  // The expected answer is still "not found".
  write_file(project / "venv/bin/corvane-test-python", fake, true);
  fs::create_directories(project / ".corvane");
  fs::create_directories(home() / "bin");
  // This link lies outside the project and leads into it, and the next one lies inside and leads
  // out to the system's Python. Both are refused, so the place of the link and the place it leads
  // to both count.
  fs::create_symlink(project / "venv/bin/python", home() / "bin/py");
  fs::create_symlink("/usr/bin/python3", project / "venv/bin/python3");
  // The refusal names the interpreter as it was given, apart from ~, which is expanded, together
  // with the writable folder it was found in.
  const auto refused = [](const std::string& named, const fs::path& folder) -> Outcome {
    return std::unexpected(fmt::format(kRunWritableInterpreterText, named, folder.string()));
  };
  struct Case {
    std::string interpreter;
    std::optional<std::string> cwd;
    Outcome want;
  };
  // The real interpreter prints 1 for the code. The fake one outside the project prints nothing,
  // so its row expects an empty stdout.
  const std::string one = R"({"exit_code":0,"stdout":"1"})";
  const std::vector<Case> cases = {
      {(project / "venv/bin/python").string(),
       {},
       refused((project / "venv/bin/python").string(), project)},
      {"venv/bin/python", project.string(), refused("venv/bin/python", project)},
      {"~/bin/py", {}, refused((home() / "bin/py").string(), project)},
      {(project / "venv/bin/python3").string(),
       {},
       refused((project / "venv/bin/python3").string(), project)},
      {(temp() / "corvane-run-planted/python").string(),
       {},
       refused((temp() / "corvane-run-planted/python").string(), temp() / "corvane-run-planted")},
      // Looked up where no run could have put it, the name is not found.
      {"corvane-test-python",
       {},
       std::unexpected(std::string("interpreter not found: corvane-test-python"))},
      {"/usr/bin/python3", {}, one},
      {(tmp() / "outside/python").string(), {}, R"({"exit_code":0,"stdout":""})"},
  };
  // Relative names start from the project, as the run's folder and this process's; a bare name
  // is looked up in PATH, here led by a folder of the project.
  test::ScopedCwd in_project(project);
  const auto path = env::get("PATH");
  // Changes the whole process's PATH, so the old value is kept to be put back after the loop.
  env::set("PATH", (project / "venv/bin").string() + ":" + path.value_or("/usr/bin:/bin"));
  // Each row expects the same outcome both times, because approval does not lift this refusal.
  for (const bool approved : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", approved ? "approved" : "not approved", c.interpreter));
      json::Value input = {{"code", "print(1)"}, {"interpreter", c.interpreter}};
      if (c.cwd) input["cwd"] = *c.cwd;
      const auto got = run(input, std::nullopt, {.approved = approved}, storage().string());
      // Value and error are brought to plain strings, and the prefix keeps an error from passing
      // for a value with the same text.
      EXPECT_EQ(got ? *got : "refused: " + got.error(),
                c.want ? *c.want : "refused: " + c.want.error());
    }
  }
  // Failed EXPECT checks do not leave the test, so PATH is put back after failed rows too and
  // later tests do not inherit the project's folder.
  env::set("PATH", path.value_or(""));
  // A workflow step's output folder is one too.
  const fs::path output = tmp() / "output";
  write_file(output / "python", fake, true);
  // The output folder lies beside the project, not in it, so it counts as writable because the
  // step lists it here.
  const RunApproval step{.approved = true, .confined = true, .also_writable = {output.string()}};
  EXPECT_EQ(run({{"code", "print(1)"}, {"interpreter", (output / "python").string()}}, std::nullopt,
                step, storage().string()),
            refused((output / "python").string(), output));
  // Only the interpreter outside every such folder ran (approved, it is also asked its version).
  const auto lines = files::read(ran).value_or("");
  const std::string line = (tmp() / "outside/python").string() + "\n";
  EXPECT_TRUE(lines.starts_with(line + line)) << lines;
  // Walks the log in steps of one line's length. A line with another path, or a cut-off rest at
  // the end, differs from the expected line, while the number of starts is left open above the two
  // required.
  for (size_t at = 0; at < lines.size(); at += line.size())
    EXPECT_EQ(lines.substr(at, line.size()), line);
}

TEST_F(PythonRunnerTest, RunsAPrivateScriptAndRemovesIt) {
  const json::Value input = {{"code",
                              "import os, sys\n"
                              "print(oct(os.stat(__file__).st_mode & 0o777), "
                              "oct(os.stat(os.path.dirname(__file__)).st_mode & 0o777))\n"
                              "sys.stderr.write('\\n')\n"
                              "sys.exit(3)\n"}};
  // The lone newline on stderr is trimmed to an empty text, yet the key stays because something
  // was written. The next run writes nothing there and has no stderr key, while stdout is given
  // even when empty.
  EXPECT_EQ(run_json(input), R"({"exit_code":3,"stderr":"","stdout":"0o600 0o700"})");
  EXPECT_TRUE(script_folder_empty());

  // A script killed by a signal has no exit code of its own and is reported as -1. It cannot clean
  // up after itself either, so the runner has to remove the file.
  EXPECT_EQ(run_json({{"code", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)"}}),
            R"({"exit_code":-1,"stdout":""})");
  EXPECT_TRUE(script_folder_empty());

  // The file exists, so the interpreter is accepted, but it lacks the execute permission and fails
  // only at the start. That gives an error instead of a JSON result.
  const fs::path not_runnable = write_file(tmp() / "not-runnable", "");
  EXPECT_EQ(run_json({{"code", "print(1)"}, {"interpreter", not_runnable.string()}}),
            std::unexpected("Failed to run Python: Permission denied (os error 13)"));
  EXPECT_TRUE(script_folder_empty());
}

TEST_F(PythonRunnerTest, RunsInTheGivenFolderAndStreams) {
  // The leading blank is part of the name and must survive, as the folder is not trimmed. A value
  // of blanks alone counts as not given, and the run then takes the process's folder.
  fs::create_directories(tmp() / " sub");
  test::ScopedCwd cwd(tmp());
  const json::Value print_cwd = {{"code", "import os\nprint(os.getcwd())"}};
  auto in_folder = [&](std::string folder) {
    json::Value input = print_cwd;
    input["cwd"] = std::move(folder);
    return input;
  };
  EXPECT_EQ(run_json(in_folder("  ")),
            json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", tmp().string()}}));
  EXPECT_EQ(
      run_json(in_folder(" sub"), live("py-1")),
      json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", (tmp() / " sub").string()}}));
  // Streamed output keeps the final newline that the returned stdout has lost.
  EXPECT_EQ(app_.joined("stdout", "py-1"), (tmp() / " sub").string() + "\n");
}

// Deleting code the text check lets through: the guard ends each run with
// the fitting refusal, the canary stays and the script folder is left empty.
TEST_F(PythonRunnerTest, GuardRefusesDeletionTheTextCheckMisses) {
  const fs::path work = tmp() / "project/work";
  const std::string c = write_file(work / "C", "canary").string();
  const std::string removal = deletion_refusal("os.remove(");
  const std::string spawn(kSubprocessRefusal);
  struct Case {
    std::string code;
    // Expected also where the code catches the refusal and carries on, or where a forked child was
    // refused and the parent ends normally. What the script printed is then not part of the
    // outcome.
    std::string refusal;
  } cases[] = {
      {fmt::format("import os\nos.remove (\"{}\")", c), removal},
      {fmt::format("import os as o; o.remove(\"{}\")", c), removal},
      {fmt::format("import os\ngetattr(os, \"re\"+\"move\")(\"{}\")", c), removal},
      {fmt::format("from os import (remove)\nremove(\"{}\")", c), removal},
      {fmt::format("from pathlib import Path\nPath(\"{}\").unlink ()", c), removal},
      {fmt::format("import subprocess\nsubprocess.run([\"r\"+\"m\", \"{}\"])", c), spawn},
      {fmt::format("exec(\"import os\\nos.un\"+\"link('{}')\")", c), removal},
      // Catching the refusal, a child process, the low-level starter, shell
      // text, a wrapper, a link and a script file do not get past it either.
      {fmt::format("import os as o\ntry:\n    o.remove(\"{}\")\nexcept BaseException:\n"
                   "    print('carried on')",
                   c),
       removal},
      {fmt::format("import os as o\nif o.fork() == 0:\n    o.remove(\"{}\")\n    o._exit(0)\n"
                   "o.wait()\nprint('parent done')",
                   c),
       removal},
      {fmt::format("from multiprocessing import util\nimport os\n"
                   "os.waitpid(util.spawnv_passfds(b\"/bin/r\"+b\"m\", [b\"x\", b\"{}\"], ()), 0)",
                   c),
       spawn},
      {fmt::format("import os; os.system(\"ls; r''m {}\")", c), std::string(kSystemRefusal)},
      {fmt::format("import subprocess; subprocess.run([\"env\", \"-S\", \"r\"+\"m {}\"])", c),
       spawn},
      {fmt::format("import subprocess; subprocess.run([\"ksh93\", \"-c\", \"r\"+\"m {}\"])", c),
       spawn},
      {fmt::format("import os, subprocess\nos.symlink(\"/bin/r\"+\"m\", \"{0}/D\")\n"
                   "subprocess.run([\"{0}/D\", \"{1}\"])",
                   work.string(), c),
       spawn},
      {fmt::format("import subprocess\nopen(\"{0}/s.sh\", \"w\").write(\"r\"+\"m {1}\\n\")\n"
                   "subprocess.run([\"sh\", \"{0}/s.sh\"])",
                   work.string(), c),
       spawn},
  };
  for (const auto& row : cases) {
    // Shows that the text check passes this code, so the refusal below must come from the guard.
    // Without it a row could succeed without reaching the guard.
    EXPECT_EQ(validate_python_no_deletion(row.code), std::nullopt) << row.code;
    // In the folder it works in, where the sandbox lets it write.
    EXPECT_EQ(run_json({{"code", row.code}, {"cwd", work.string()}}), std::unexpected(row.refusal))
        << row.code;
    EXPECT_TRUE(fs::exists(c)) << row.code;
    EXPECT_TRUE(script_folder_empty()) << row.code;
    // One row makes this link. Removing it takes away the link and not the program it leads to,
    // and does nothing for the other rows.
    fs::remove(work / "D");
  }
  // Streamed the same way, after the output already sent.
  EXPECT_EQ(run_json({{"code", "print('before')\n" + cases[0].code}}, live("py-g")),
            std::unexpected(removal));
  EXPECT_EQ(app_.joined("stdout", "py-g"), "before\n");
  EXPECT_TRUE(fs::exists(c));
}

TEST_F(PythonRunnerTest, GuardRefusesMovingReplacingOrTruncatingFilesItDidNotMake) {
  const fs::path work = tmp() / "project/work";
  write_file(work / "C", "canary");
  // The rows use relative names and give no folder, so the runs find C through the process's
  // working folder.
  test::ScopedCwd cwd(work);
  auto refusal = [](std::string_view call) {
    return fmt::format(
        "Python code is not allowed to move, replace or truncate existing files (forbidden call: "
        "\"{}\"). Use cli_exec or a workflow step with kind \"cli\" for that\u2014it requires "
        "explicit user approval.",
        call);
  };
  // One text covers all three calls and Path.rename too. Both ends of a move count: replacing C
  // with N is refused although the run made N itself, because C was there before.
  const std::string moving = refusal("os.rename/os.replace/shutil.move");
  // Truncating through an open descriptor with os.ftruncate is reported under this name as well.
  const std::string truncating = refusal("os.truncate");
  const struct {
    std::string code, refusal;
  } cases[] = {
      {"import os\nos.rename('C', 'D')", moving},
      {"import os\nos.replace('C', 'D')", moving},
      {"import shutil\nshutil.move('C', 'D')", moving},
      {"import pathlib\npathlib.Path('C').rename('D')", moving},
      {"import os\nopen('N', 'w').write('new')\nos.replace('N', 'C')", moving},
      {"import os\nos.truncate('C', 0)", truncating},
      {"import os\nfd = os.open('C', os.O_RDWR)\nos.ftruncate(fd, 0)", truncating},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(run_json({{"code", row.code}}), std::unexpected(row.refusal)) << row.code;
    EXPECT_EQ(files::read(work / "C"), "canary") << row.code;
    EXPECT_FALSE(fs::exists(work / "D")) << row.code;
    // Left behind by the row that writes N before its refused replace, and removed so that the
    // next row starts with C alone.
    fs::remove(work / "N");
  }
  // What the run made itself it may move about: a folder with what is in it,
  // and one from its temporary folder, which shutil.move copies and removes
  // where that is another mount.
  const std::string own =
      "import os, shutil, tempfile\nopen('N', 'w').write('1')\nos.rename('N', 'M')\n"
      "open('K', 'w').write('2')\nos.replace('M', 'K')\nshutil.move('K', 'L')\n"
      "os.truncate('L', 0)\nos.makedirs('T/sub')\nopen('T/sub/f', 'w').close()\n"
      "os.rename('T', 'U')\ngetattr(shutil, 'rmt' + 'ree')('U')\nd = tempfile.mkdtemp()\n"
      "os.mkdir(d + '/sub')\nopen(d + '/sub/f', 'w').write('3')\nshutil.move(d, 'V')\n"
      "print(sorted(os.listdir('.')), open('V/sub/f').read(), os.path.exists(d))";
  // N becomes M, replaces K and ends as L, T becomes U and is removed, and the temporary folder
  // becomes V. That leaves C, L and V, with the 3 still in V/sub/f and the old temporary path
  // gone. The code joins the name of rmtree from two parts because the text check would refuse it
  // written out.
  EXPECT_EQ(
      run_json({{"code", own}}),
      json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", "['C', 'L', 'V'] 3 False"}}));
}

// Ordinary work still runs behind the guard, as a plain script run would.
TEST_F(PythonRunnerTest, GuardLetsOrdinaryCodeRun) {
  const fs::path work = tmp() / "project/work";
  write_file(work / "in.txt", "data");
  test::ScopedCwd cwd(work);
  // The order matters: the first row writes out.txt, which the row listing *.txt expects to find.
  struct Case {
    std::string code;
    std::string stdout_text;
  } cases[] = {
      {"import sys\nopen('out.txt', 'w').write(open('in.txt').read().upper())\n"
       "print(open('out.txt').read(), __name__, sys.argv[0] == __file__)",
       "DATA __main__ True"},
      {"import subprocess\nsubprocess.run(['echo', 'x'], check=True)", "x"},
      {"import os, subprocess\nos.system('echo hi | tr a-z A-Z')\n"
       "print(subprocess.check_output('ls *.txt', shell=True, text=True).split())",
       "HI\n['in.txt', 'out.txt']"},
      // The standard library's own cleanup of what the code made.
      {"import tempfile, os\nwith tempfile.TemporaryDirectory() as d:\n"
       "    os.mkdir(d + '/sub'); open(d + '/sub/f', 'w').close()\n"
       "with tempfile.NamedTemporaryFile() as f:\n    f.write(b'x')\nprint(os.path.exists(d))",
       "False"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_json({{"code", c.code}}),
              json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", c.stdout_text}}))
        << c.code;
  }
  // A failing script reports its own traceback, nothing of the guard.
  auto failed = run_json({{"code", "import json\njson.loads('{')"}});
  // Has to stop the test on an error, since the next line reads the value. A script that raises is
  // still a completed run, with exit code 1 and its traceback in stderr.
  ASSERT_TRUE(failed) << failed.error();
  const auto result = json::Value::parse(*failed);
  EXPECT_EQ(result.at("exit_code"), 1);
  const auto err = result.at("stderr").get<std::string>();
  // The script lies in the run's own temporary folder.
  EXPECT_TRUE(err.starts_with("Traceback (most recent call last):\n  File \"/")) << err;
  EXPECT_NE(err.find("/script_"), std::string::npos) << err;
  // Python uses this name for code run from a string, so finding it would mean the traceback shows
  // something other than the script file.
  EXPECT_EQ(err.find("<string>"), std::string::npos) << err;
}

// The guard and the shell tool's check judge a program start alike: what
// the check asks approval for, the guard refuses, and what the check lets run
// still starts behind the guard. Most of the first kind went past the guard
// while it kept tables of its own.
TEST_F(PythonRunnerTest, GuardRefusesWhatTheLineCheckAsksFor) {
  const fs::path work = tmp() / "project/work";
  fs::create_directories(work);
  struct Case {
    std::vector<std::string> argv;
    // What the refusal names; empty for a start that needs no approval.
    std::string found;
  } cases[] = {
      // Interpreters: code given or loaded by an option.
      {{"perl", "-MPOSIX", "x.pl"}, "perl"},
      {{"ruby", "-C", "/", "-e", "puts 1"}, "ruby"},
      {{"node", "-r", "./hook.js", "app.js"}, "node"},
      {{"nodejs", "-r", "./hook.js", "app.js"}, "nodejs"},
      {{"php", "-R", "echo 1;", "x"}, "php"},
      {{"lua", "-l", "mod", "x.lua"}, "lua"},
      {{"luajit", "-b", "x.lua", "y"}, "luajit"},
      {{"python3", "-i", "x.py"}, "python3"},
      {{"expect", "-f", "x.exp"}, "expect"},
      // Programs that run text as a command.
      {{"watch", "touch x"}, "watch"},
      // sed and awk code that starts programs or comes from a file.
      {{"sed", "-n", "-es/a/b/e", "f"}, "sed"},
      {{"gawk", "BEGIN { @f() }"}, "gawk"},
      {{"awk", "-fprog.awk", "f"}, "awk"},
      // git that throws work away, or runs what it is given.
      {{"git", "reset", "--hard"}, "git reset"},
      {{"git", "checkout", "-f", "main"}, "git checkout"},
      {{"git", "switch", "--discard-changes", "main"}, "git switch"},
      {{"git", "stash", "push", "-u"}, "git stash"},
      {{"git", "rebase", "-x", "make", "main"}, "git rebase"},
      {{"git", "frobnicate"}, "git frobnicate"},
      {{"git", "config", "core.fsmonitor", "./x"}, "git config"},
      // What the check lets run.
      {{"perl", "-v"}, ""},
      {{"sed", "-n", "s/a/b/p", "/dev/null"}, ""},
      {{"awk", "{ print $1 }", "/dev/null"}, ""},
      {{"git", "--no-pager", "stash", "list"}, ""},
      {{"git", "clean", "-n"}, ""},
      {{"git", "config", "--get", "user.name"}, ""},
  };
  // The line check gets the run's folder and this process's PATH and home, so that both sides
  // judge the same start in the same surroundings.
  const cli::LinePlace place{.cwd = work,
                             .path = env::get("PATH").value_or("/usr/bin:/bin"),
                             .home = env::get("HOME").value_or("")};
  // Puts a word in single quotes for the shell and writes a quote inside it as '\'', so it's
  // becomes 'it'\''s'. Blanks, $ and braces in the arguments then stay plain text.
  const auto quoted = [](std::string_view word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  for (const auto& c : cases) {
    // The same words are built twice, as a shell line for the check and as a Python list for the
    // guard. For git clean -n they are 'git' 'clean' '-n' and ["git", "clean", "-n"], the JSON
    // string form being valid in Python too.
    std::string line;
    std::string list;
    for (const auto& word : c.argv) {
      line += (line.empty() ? "" : " ") + quoted(word);
      list += list.empty() ? "[" : ", ";
      json::append_string_literal(list, word);
    }
    list += "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(cli::approval_needed(line, place).has_value(), !c.found.empty());
    // The program's output is dropped and its exit code ignored, so "ran" shows just that it could
    // be started. The rows that are let through need perl, sed, awk and git installed, as
    // subprocess.run raises for a missing program and the print is not reached.
    const std::string code = fmt::format(
        "import subprocess\nd = subprocess.DEVNULL\n"
        "subprocess.run({}, stdin=d, stdout=d, stderr=d)\nprint('ran')",
        list);
    EXPECT_EQ(run_json({{"code", code}, {"cwd", work.string()}}),
              c.found.empty()
                  ? Outcome(json::dump_compact(json::Value{{"exit_code", 0}, {"stdout", "ran"}}))
                  : Outcome(std::unexpected(start_refusal(c.found, "subprocess"))));
  }
}

// Calls into C libraries get past the hook, so loading what makes them is
// refused as a program start is; every refusal names what the code holds.
TEST_F(PythonRunnerTest, GuardRefusesNativeCallsAndNamesWhatItFound) {
  const fs::path work = tmp() / "project/work";
  // Stands for work that exists nowhere else. It lies in the folder the runs may write to, so the
  // sandbox would not protect it if a call got through.
  const fs::path draft = write_file(work / "drafts/plan.txt", "unsaved");
  const auto native = [](std::string_view module) {
    return fmt::format(
        "Python code is not allowed to use \"{}\" without approval: calls into C libraries get "
        "past the deletion guard. Use cli_exec or a workflow step with kind \"cli\" for "
        "that\u2014it requires explicit user approval.",
        module);
  };
  const struct {
    // The module named is not always the one loaded first: the row that starts with _ctypes
    // expects ctypes, while _cffi_backend is reported under its own name.
    std::string code, refusal;
  } cases[] = {
      {"import ctypes\nctypes.CDLL(None).system(b'git reset -q --hard; r' + b'm -r' + b'f "
       "drafts')",
       native("ctypes")},
      {"import cffi", native("cffi")},
      {"import _cffi_backend", native("_cffi_backend")},
      {"c = __import__('ctypes')\nc.CDLL(None).getpid()", native("ctypes")},
      {"import importlib\nimportlib.import_module('_ctypes').dlopen(None)\n"
       "import ctypes\nctypes.CDLL('libc.so.6')['system']",
       native("ctypes")},
      {"import ctypes\nctypes.c_int.from_address(id(1))", native("ctypes")},
      {"import subprocess\nsubprocess.run(['screen', '-dm', 'x'])",
       start_refusal("screen", "subprocess")},
      {"import os\nos.system('screen -dm x')", start_refusal("screen", "os.system")},
      {"import os\nos.system('echo $(id)')", start_refusal("echo $(id)", "os.system")},
      {"import subprocess\nsubprocess.run(['shred', '-u', 'drafts/plan.txt'])",
       start_refusal("shred", "subprocess")},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(run_json({{"code", row.code}, {"cwd", work.string()}}), std::unexpected(row.refusal))
        << row.code;
    EXPECT_EQ(files::read(draft), "unsaved") << row.code;
  }
}

TEST_F(PythonRunnerTest, ApprovedRunIsNotGuarded) {
  const std::string c = write_file(tmp() / "project/work/C", "canary").string();
  const json::Value input = {
      {"code", fmt::format("import subprocess\nsubprocess.run([\"r\"+\"m\", \"{}\"])", c)}};
  // The guard test refuses the same kind of rm start. With approval it goes through, so C must be
  // gone afterwards.
  EXPECT_EQ(run(input, std::nullopt, {.approved = true}), R"({"exit_code":0,"stdout":""})");
  EXPECT_FALSE(fs::exists(c));
  EXPECT_TRUE(script_folder_empty());
}

// Approved code runs from the user's own script folder.
TEST_F(PythonRunnerTest, ScriptFolderIsMadePrivate) {
  const json::Value input = {{"code", "print(1)"}};
  const std::string ok = R"({"exit_code":0,"stdout":"1"})";
  // Hides the fixture's function of the same name, whose runs are not approved and would not use
  // this folder.
  const auto run_json = [&](const json::Value& in) {
    return run(in, std::nullopt, {.approved = true});
  };
  auto mode = [&] {
    struct stat st {};
    // Uses lstat so that a link left in place shows up as a link. With stat it would look like the
    // folder it leads to, and the S_ISDIR check would pass wrongly.
    EXPECT_EQ(::lstat(script_folder().c_str(), &st), 0);
    return st.st_mode;
  };

  // A link in its place is replaced by a folder of our own.
  fs::create_directories(tmp() / "elsewhere");
  fs::create_directory_symlink(tmp() / "elsewhere", script_folder());
  EXPECT_EQ(run_json(input), ok);
  EXPECT_TRUE(S_ISDIR(mode()));
  EXPECT_EQ(mode() & 07777, 0700u);
  // Nothing may have been written through the link before it was replaced.
  EXPECT_TRUE(fs::is_empty(tmp() / "elsewhere"));

  // An own folder left open to others is closed again.
  fs::permissions(script_folder(), fs::perms::all);
  EXPECT_EQ(run_json(input), ok);
  EXPECT_EQ(mode() & 07777, 0700u);

  // Changing a folder's owner to another user needs root, so the checks above run for everyone and
  // just the last one is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ASSERT_EQ(::chown(script_folder().c_str(), 4242, 4242), 0);
  // A folder owned by someone else is refused, not taken over, unlike the link and the loose
  // permissions, which are put right.
  EXPECT_EQ(run_json(input), std::unexpected("script folder " + script_folder().string() +
                                             " belongs to another user"));
}

}  // namespace
}  // namespace corvane::tools::python_exec
