#pragma once

// A minisign key pair made at test time with libsodium, and the public-key and
// signature files minisign itself writes. The secret key lives only in memory.

#include "common/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class SigningKey {
 public:
  // A key whose id is `id`, or a random one.
  explicit SigningKey(std::optional<minisign::KeyId> id = std::nullopt) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    if (id) {
      id_ = *id;
    } else {
      randombytes_buf(id_.data(), id_.size());
    }
  }

  const minisign::KeyId& id() const { return id_; }

  // The public-key file: the comment names the id without leading zeros.
  std::string public_file() const {
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    line.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    return "untrusted comment: minisign public key " + minisign::key_id_text(id_) + "\n" +
           base64(line) + "\n";
  }

  // The setting form: the base64 text of the public-key file.
  std::string setting() const { return base64(public_file()); }

  // A signature file over `data`; `prehashed` signs its BLAKE2b-512 hash.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1767225600\tfile:package") const {
    std::string message(data);
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    std::string global_message = sig + std::string(trusted_comment);
    std::string global(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_.data());
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    line += sig;
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }

  minisign::PublicKey public_key() const {
    minisign::PublicKey key;
    key.key_id = id_;
    std::copy(public_.begin(), public_.end(), key.key.begin());
    return key;
  }

 private:
  minisign::KeyId id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

}  // namespace corvane::test
