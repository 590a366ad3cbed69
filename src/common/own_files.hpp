// The program's own files: its executable and the helper programs it starts.
// Runs nobody approved never change them, wherever they live.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::own_files {

// The step that confines a run inside its namespace sandbox: beside the
// running program, else where the build put it; empty when neither is there.
const std::string& confine_step();

// The folder that holds the program's own `git`, which approved commands
// find first on their PATH: beside the running program, else where the build
// put it; empty when neither is there.
const std::string& git_guard_folder();

// What runs must not change, links followed: the running program's file,
// the confine step and the folder of the program's own `git` (those there
// are).
std::vector<std::filesystem::path> all();

}  // namespace corvane::own_files
