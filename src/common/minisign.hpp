// Ed25519 signatures in the minisign file formats.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::minisign {

// Ed25519 signatures in the minisign file formats, checked with libsodium.
//
// A public-key file has two lines: "untrusted comment: ..." and the base64 of
// "Ed", the 8-byte key id and the 32-byte public key. Its length is not fixed:
// the comment names the key id in hexadecimal without leading zeros.
//
// A signature file has four lines: "untrusted comment: ...", the base64 of the
// algorithm ("Ed": the bytes were signed, "ED": their BLAKE2b-512 hash was),
// the key id and the 64-byte signature, then "trusted comment: <text>" and the
// base64 of the global signature over the signature and <text>.

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign names it: the 8 bytes read as a little-endian
// number, in upper-case hexadecimal without leading zeros.
std::string key_id_text(const KeyId& id);

// Reads a public-key file's text. Lines may end in "\n" or "\r\n"; the last
// line break may be missing.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);

// Reads a signature file's text.
std::expected<Signature, std::string> parse_signature_file(std::string_view text);

// Decodes standard base64 (with padding, no white space inside).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// Checks `signature` over `data` with `key`: the key ids must agree, the
// signature must verify over the bytes (or their hash) and the global
// signature over the signature and the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data);

}  // namespace corvane::minisign
