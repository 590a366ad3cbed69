#include "common/minisign.hpp"

#include "support/signing_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace corvane::minisign {
namespace {

using test::SigningKey;

const std::string kPackage = [] {
  std::string s(100'000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 300);
  return s;
}();

std::expected<void, std::string> check(const PublicKey& key, std::string_view signature_file,
                                       std::string_view data) {
  auto sig = parse_signature_file(signature_file);
  if (!sig) return std::unexpected(sig.error());
  return verify(key, *sig, data);
}

// The file without its last line.
std::string without_last_line(const std::string& file) {
  return file.substr(0, file.rfind('\n', file.size() - 2) + 1);
}

// Replaces line `n` (from 0) of a file.
std::string with_line(std::string file, size_t n,
                      const std::function<std::string(std::string)>& f) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    const size_t end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines[n] = f(lines[n]);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(MinisignTest, SignaturesVerifyOnlyOverTheSignedBytesWithTheSignersKey) {
  const SigningKey signer;
  const SigningKey stranger;
  const SigningKey impostor(signer.id());  // another key claiming the signer's id
  std::string changed = kPackage;
  changed[54'321] ^= 0x01;

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* error;  // part of the error text; nullptr: verifies
  } cases[] = {
      {"prehashed", signer.sign(kPackage, true), kPackage, nullptr},
      {"legacy", signer.sign(kPackage, false), kPackage, nullptr},
      {"empty data", signer.sign("", true), "", nullptr},
      {"prehashed, a changed byte", signer.sign(kPackage, true), changed, "does not match"},
      {"legacy, a changed byte", signer.sign(kPackage, false), changed, "does not match"},
      {"legacy, one byte more", signer.sign(kPackage, false), kPackage + "x", "does not match"},
      {"another key's id", stranger.sign(kPackage), kPackage, "made with key"},
      {"another key with the same id", impostor.sign(kPackage), kPackage, "does not match"},
      {"edited trusted comment",
       with_line(signer.sign(kPackage), 2, [](std::string l) { return l + "x"; }), kPackage,
       "trusted comment's signature"},
      {"untrusted comment edited freely",
       with_line(signer.sign(kPackage), 0, [](std::string) { return "untrusted comment: hi"; }),
       kPackage, nullptr},
      {"algorithm switched to legacy",
       with_line(signer.sign(kPackage, true), 1,
                 [](std::string l) {
                   auto raw = *decode_base64(l);
                   raw[1] = 'd';
                   return test::base64(raw);
                 }),
       kPackage, "does not match"},
      {"truncated signature line",
       with_line(signer.sign(kPackage), 1, [](std::string l) { return l.substr(0, 60); }), kPackage,
       "invalid signature"},
      {"no global signature", without_last_line(signer.sign(kPackage)), kPackage,
       "3 lines where 4"},
      {"cut after two lines", without_last_line(without_last_line(signer.sign(kPackage))), kPackage,
       "2 lines where 4"},
      {"unknown algorithm",
       with_line(signer.sign(kPackage), 1,
                 [](std::string l) {
                   auto raw = *decode_base64(l);
                   raw[1] = 'X';
                   return test::base64(raw);
                 }),
       kPackage, "unknown signature algorithm"},
  };
  for (const auto& c : cases) {
    auto r = check(signer.public_key(), c.signature, c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(MinisignTest, KeyFilesAreReadByTheirLinesNotBySize) {
  // The comment names the id without leading zeros: real files are 111 to 113
  // characters long.
  const SigningKey full(KeyId{1, 2, 3, 4, 5, 6, 7, 0x9A});
  const SigningKey short_id(KeyId{1, 2, 3, 4, 5, 6, 0x17, 0});
  EXPECT_EQ(full.public_file().size(), 113u);
  EXPECT_EQ(short_id.public_file().size(), 111u);
  EXPECT_EQ(key_id_text(full.id()), "9A07060504030201");
  EXPECT_EQ(key_id_text(short_id.id()), "17060504030201");

  for (const SigningKey* key : {&full, &short_id}) {
    const std::string file = key->public_file();
    const std::string crlf = with_line(file, 0, [](std::string l) { return l + "\r"; });
    for (const std::string& text : {file, file.substr(0, file.size() - 1), crlf}) {
      auto parsed = parse_public_key_file(text);
      ASSERT_TRUE(parsed) << text << parsed.error();
      EXPECT_EQ(parsed->key_id, key->id());
      EXPECT_EQ(parsed->key, key->public_key().key);
    }
  }

  const std::string file = full.public_file();
  struct Bad {
    std::string text;
    const char* error;
  } bad[] = {
      {"", "0 lines where 2"},
      {file + "extra\n", "3 lines where 2"},
      {with_line(file, 0, [](std::string) { return "minisign public key"; }), "untrusted comment"},
      {with_line(file, 1, [](std::string l) { return l.substr(4); }), "invalid public key"},
      {with_line(file, 1, [](std::string l) { return l + "AAAA"; }), "45 bytes where 42"},
      {with_line(file, 1, [](std::string l) { return l.replace(0, 1, "!"); }), "not valid base64"},
      {with_line(file, 1,
                 [](std::string l) {
                   auto raw = *decode_base64(l);
                   raw[1] = 'D';
                   return test::base64(raw);
                 }),
       "not an Ed25519 key"},
  };
  for (const auto& b : bad) {
    auto parsed = parse_public_key_file(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_NE(parsed.error().find(b.error), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace corvane::minisign
