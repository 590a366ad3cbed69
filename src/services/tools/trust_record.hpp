// What the program keeps about trust (bundled tools it checked, repositories a
// run nobody approved made): small JSON files in its data folder, which no
// such run can write.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::tools {

// The record `name` in the program's data folder.
std::expected<std::filesystem::path, std::string> trust_record_file(std::string_view name);

// What the record holds when it is of `empty`'s type; `empty` when it is
// missing, unreadable or of another type.
json::Value read_trust_record(const std::filesystem::path& file, json::Value empty);

// Writes the record for the user alone, making its folder first.
std::expected<void, std::string> write_trust_record(const std::filesystem::path& file,
                                                    const json::Value& value);

}  // namespace corvane::tools
