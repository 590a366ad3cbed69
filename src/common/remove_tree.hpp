// Removing a folder with everything below it, however deep.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace corvane::tree {

// Removes `name` in the folder `parent_fd` with everything below it. The walk
// holds at most three descriptors at a time however deep the tree is, so a
// folder nested thousands of levels deep goes as well; it steps back up
// through "..", checking that each parent is still the folder it came from,
// and stops when one was moved away meanwhile. A symbolic link is removed,
// never followed. Errors are the system's text.
std::expected<void, std::string> remove_tree_at(int parent_fd, const std::string& name);

// The same for a path; its last component is what is removed.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace corvane::tree
