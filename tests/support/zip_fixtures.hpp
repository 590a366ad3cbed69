#pragma once

// Zip archives for tests: made by python3's zipfile and 7-Zip (`7zz`) where
// they support the method, or written here byte by byte.

#include "common/process.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

namespace zipfx {

namespace fs = std::filesystem;

// Repeatable random bytes.
inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// 40 KiB of random bytes four times over: only a coder whose matches reach
// back farther than 32 KiB (deflate64, not deflate) can shrink it.
inline std::string far_repeats() {
  const std::string block = random_bytes(40 * 1024, 7);
  return block + block + block + block;
}

inline void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program to completion; the test fails when it does not exit 0.
inline void run_ok(std::string program, std::vector<std::string> args, const fs::path& cwd) {
  auto result =
      process::run({.program = std::move(program), .args = std::move(args), .cwd = cwd.string()});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->exit_code, 0) << result->stdout_bytes << result->stderr_bytes;
}

// One archive member. A name ending in "/" is a folder; `link` makes a
// symbolic link whose target is `content`.
struct Member {
  std::string name;
  std::string content;
  bool link = false;
};

// Writes the members, in order, with python3's zipfile and the compression
// named by `compression` ("ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2",
// "ZIP_LZMA"), optionally with zip64 records.
inline void python_zip(const fs::path& out, const std::vector<Member>& members,
                       const std::string& compression, bool zip64 = false) {
  const fs::path stage = out.parent_path() / (out.filename().string() + ".members");
  std::vector<std::string> args{"-c",          R"(
import os, sys, zipfile
out, method, zip64, stage = sys.argv[1], getattr(zipfile, sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
with zipfile.ZipFile(out, "w", compression=method) as zf:
    for i, spec in enumerate(sys.argv[5:]):
        kind, name = spec.split(":", 1)
        info = zipfile.ZipInfo(name)
        info.compress_type = method
        data = open(os.path.join(stage, str(i)), "rb").read()
        if kind == "dir":
            info.external_attr = (0o40755 << 16) | 0x10
        elif kind == "link":
            info.external_attr = 0o120777 << 16
        else:
            info.external_attr = 0o100644 << 16
        with zf.open(info, "w", force_zip64=zip64) as f:
            f.write(data)
)", out.string(), compression, zip64 ? "1" : "0",
                                stage.string()};
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    write(stage / std::to_string(i), m.content);
    const char* kind = m.link ? "link" : (m.name.ends_with('/') ? "dir" : "file");
    args.push_back(std::string(kind) + ":" + m.name);
  }
  // The system's interpreter starts much faster than version-manager shims.
  const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  run_ok(python, std::move(args), out.parent_path());
  fs::remove_all(stage);
}

// Writes the members with 7-Zip's zip writer and its method name
// ("Deflate64", "XZ", "LZMA", ...).
inline void sevenzip_zip(const fs::path& out, const std::vector<Member>& members,
                         const std::string& method) {
  const fs::path stage = out.parent_path() / (out.filename().string() + ".stage");
  std::vector<std::string> args{"a", "-tzip", "-mm=" + method, "-bd", out.string()};
  for (const Member& m : members) {
    write(stage / m.name, m.content);
    args.push_back(m.name);
  }
  run_ok("7zz", std::move(args), stage);
  fs::remove_all(stage);
}

// An entry already compressed, for archives written here.
struct RawEntry {
  std::string name;
  uint16_t method = 0;
  std::string compressed;
  std::string plain;
  uint16_t flags = 0;
};

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A plain (not zip64) archive of the entries, made on Unix.
inline std::string build_zip(const std::vector<RawEntry>& entries) {
  std::string out;
  std::string directory;
  for (const RawEntry& e : entries) {
    const auto crc = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(e.plain.data()), e.plain.size()));
    const auto offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    for (uint32_t v : {20u, uint32_t{e.flags}, uint32_t{e.method}, 0u, 0u}) put16(out, v);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(e.compressed.size()));
    put32(out, static_cast<uint32_t>(e.plain.size()));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.compressed;

    put32(directory, 0x02014b50);
    for (uint32_t v : {0x031Eu, 20u, uint32_t{e.flags}, uint32_t{e.method}, 0u, 0u}) {
      put16(directory, v);
    }
    put32(directory, crc);
    put32(directory, static_cast<uint32_t>(e.compressed.size()));
    put32(directory, static_cast<uint32_t>(e.plain.size()));
    for (uint32_t v : {static_cast<uint32_t>(e.name.size()), 0u, 0u, 0u, 0u}) put16(directory, v);
    put32(directory, 0100644u << 16);
    put32(directory, offset);
    directory += e.name;
  }
  const auto directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  for (uint32_t v :
       {0u, 0u, static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size())}) {
    put16(out, v);
  }
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

inline RawEntry zstd_entry(std::string name, std::string plain) {
  std::string compressed(ZSTD_compressBound(plain.size()), '\0');
  const size_t n =
      ZSTD_compress(compressed.data(), compressed.size(), plain.data(), plain.size(), 3);
  compressed.resize(ZSTD_isError(n) ? 0 : n);
  return {.name = std::move(name),
          .method = 93,
          .compressed = std::move(compressed),
          .plain = std::move(plain)};
}

inline RawEntry stored_entry(std::string name, std::string plain) {
  return {.name = std::move(name), .method = 0, .compressed = plain, .plain = plain};
}

}  // namespace zipfx

}  // namespace corvane::test
