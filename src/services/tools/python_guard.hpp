#pragma once

#include <string>
#include <vector>

namespace corvane::tools::python_exec {

// Interpreter arguments that run the script at `script` behind a deletion
// guard that obfuscated code cannot talk its way past.
//
// Before any code of the script (and before the site packages' startup code)
// the interpreter installs an audit hook, which cannot be removed, and the
// script then runs as `python3 script` would (`__main__`, `__file__`,
// `sys.argv`, `sys.path`, tracebacks). The hook ends the process at once
// when the code
// - removes a file or folder (os.remove, os.unlink, os.rmdir, shutil.rmtree,
//   Path.unlink, ...) that the same run did not make itself;
// - renames (os.rename, os.replace, shutil.move, Path.rename, ...) a file
//   the run did not make, or over one it did not make, or truncates one
//   (os.truncate, os.ftruncate);
// - starts a program (subprocess, os.system, os.popen, the exec and spawn
//   families, a fork's child) that the shell tool would run only with the
//   user's approval: a destructive program wherever it stands in the command
//   (by name, by what the word resolves to, links and copies included), or a
//   command that cannot be judged simply (shell text with expansions, a
//   shell reading standard input, inline code of other interpreters, a
//   program the check does not follow, changed PATH-like or code-loading
//   variables, ...), or a git command that throws work away; the tables of
//   programs, interpreters and git commands are the shell tool's own
//   (`approval::guard_rules_text`);
// - imports ctypes, _ctypes, cffi or _cffi_backend, or uses ctypes loaded
//   before the hook: calls into C libraries get past it;
// - reaches for the guard's own objects (gc's object lists, other threads'
//   frames).
// The reason is written to the file `marker` first: "os.remove", "os.rmdir",
// "shutil.rmtree", "os.rename", "os.truncate", "introspection", "unguarded" (an
// interpreter without audit hooks, older than Python 3.8, runs nothing);
// "os.system", "subprocess" or "import" followed, on a line of its own, by
// what needs approval (the program, variable or shell text of the start, the
// module); anything else for a program start.
//
// What stays outside: code that digs out the hook's own objects some other
// way, and programs or scripts the code wrote itself and then runs by a name
// the shell tool lets through (as `python3 script.py` is).
std::vector<std::string> guarded_interpreter_args(const std::string& script,
                                                  const std::string& marker);

// The text of a `sitecustomize` module that installs the same guard, with
// `marker` as its marker file, in every interpreter that finds it on its
// path: for Python that a shell line starts. The guard comes in once the
// site packages are set up; an interpreter told to skip them (-S, -I) runs
// without it.
std::string guard_site_module(const std::string& marker);

}  // namespace corvane::tools::python_exec
