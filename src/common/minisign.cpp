// Parsing minisign keys and signatures and verifying them with libsodium.
#include "common/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace corvane::minisign {

namespace {

// Turns key and signature texts into fixed-size structs, then checks a signature against data.
// Both parsers split the text into lines, test the line count and comment prefixes, and decode
// base64 to an exact length before slicing it at fixed offsets. Parsing checks form alone; a
// parsed signature and its comment prove nothing until verify has succeeded. Malformed input comes
// back as an error value, whereas a failed libsodium start throws.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm letters, the key id, then the key or signature: 42 and 74 bytes once decoded.
constexpr size_t kKeyLineBytes = 2 + 8 + 32;
constexpr size_t kSignatureLineBytes = 2 + 8 + 64;

// The static runs sodium_init once, even with several threads; after a failure each later call
// throws too.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// The lines of `text` without their "\n" or "\r\n"; line breaks at the end
// make no empty lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Leaving here matters: npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop
    // would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The length must match exactly, which lets callers index and copy from the array without further
// bounds checks.
template <size_t N>
std::expected<std::array<uint8_t, N>, std::string> decode_exact(std::string_view line,
                                                                std::string_view what) {
  auto bytes = decode_base64(line);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", what, bytes.error()));
  if (bytes->size() != N) {
    return std::unexpected(
        fmt::format("{}: {} bytes where {} were expected", what, bytes->size(), N));
  }
  std::array<uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  uint64_t value = 0;
  // Runs from the last byte to the first, as the first is the least significant: bytes 01 02
  // followed by six zeros give 0x0201, printed as "201".
  for (size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  return fmt::format("{:X}", value);
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Three bytes for each full group of four characters, plus room for a partial one: 56 characters
  // reserve 45 bytes for the 42 of a key line.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character outside the alphabet and can
  // still report success, so comparing end with the text's end is what refuses trailing
  // characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("not valid base64"));
  }
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2) {
    return std::unexpected(
        fmt::format("invalid public key: {} lines where 2 were expected", lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(
        std::string("invalid public key: the first line is not an untrusted comment"));
  }
  auto bytes = decode_exact<kKeyLineBytes>(lines[1], "invalid public key");
  if (!bytes) return std::unexpected(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("invalid public key: not an Ed25519 key"));
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) {
    return std::unexpected(
        fmt::format("invalid signature: {} lines where 4 were expected", lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(
        std::string("invalid signature: the first line is not an untrusted comment"));
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(
        std::string("invalid signature: the third line is not a trusted comment"));
  }
  auto bytes = decode_exact<kSignatureLineBytes>(lines[1], "invalid signature");
  if (!bytes) return std::unexpected(bytes.error());
  Signature sig;
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return std::unexpected(std::string("invalid signature: unknown signature algorithm"));
  }
  // Selects whether verify checks the signature over the data itself or over its hash.
  sig.prehashed = (*bytes)[1] == 'D';
  std::copy_n(bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, sig.signature.begin());
  // Kept byte for byte after the prefix and its space, because verify rebuilds the globally signed
  // message from it; trimming would make that check fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_exact<64>(lines[3], "invalid signature");
  if (!global) return std::unexpected(global.error());
  sig.global_signature = *global;
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data) {
  ensure_sodium();
  // Compared first so that using a different key yields an error naming both ids rather than a
  // plain mismatch.
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("the signature was made with key {}, not with key {}",
                                       key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  // Declared outside the branch because message may point into it until the check below is done.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  size_t message_size = data.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size,
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the signature does not match the data"));
  }
  // The signed message is the 64 raw signature bytes directly followed by the comment text, with
  // no separator or prefix. This ties the comment to this one signature.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  }
  return {};
}

}  // namespace corvane::minisign
