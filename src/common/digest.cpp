// SHA-256 digests through libsodium.
#include "common/digest.hpp"

#include <sodium.h>

#include <array>
#include <fstream>

namespace corvane::digest {
namespace {

using Hash = std::array<unsigned char, crypto_hash_sha256_BYTES>;

std::string hex_of(const Hash& hash) {
  // Two characters for each of the 32 bytes, plus the terminating NUL that sodium_bin2hex writes:
  // 65, cut to 64 by pop_back.
  std::string hex(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  hex.pop_back();
  return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Hash hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return hex_of(hash);
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<char, 65536> buf{};
  // A last short read sets the fail state yet still delivers bytes, which the gcount test keeps:
  // 70000 bytes arrive as 65536 and 4464.
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // Reaching the end does not set badbit; a read error does, and the digest would then cover only
  // part of the file.
  if (in.bad()) return std::nullopt;
  Hash hash{};
  crypto_hash_sha256_final(&state, hash.data());
  return hex_of(hash);
}

}  // namespace corvane::digest
