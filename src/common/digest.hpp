// SHA-256 digests, as lowercase hex.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::digest {

// The SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 of a file's content, read in pieces; nothing when it cannot be
// read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace corvane::digest
