// libFuzzer target for the zip reader: any bytes either fail with a message or
// give entries whose extraction stays within the size limit and never hands
// over more bytes than the entry declares.
#include "common/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr uint64_t kMaxSize = uint64_t{16} << 20;
constexpr size_t kMaxEntries = 64;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto archive = corvane::zip::Archive::from_memory(
      std::string(reinterpret_cast<const char*>(data), size),
      corvane::zip::Options{.decoder_memory_limit = uint64_t{64} << 20});
  if (!archive) {
    if (archive.error().empty()) fail("an error without a message");
    return 0;
  }
  const auto& entries = archive->entries();
  for (size_t i = 0; i < entries.size() && i < kMaxEntries; ++i) {
    if (auto ok = archive->check(i); !ok) {
      if (ok.error().empty()) fail("an entry error without a message");
      continue;
    }
    uint64_t received = 0;
    auto done = archive->extract(
        i,
        [&](std::string_view piece) -> std::expected<void, std::string> {
          received += piece.size();
          if (received > entries[i].uncompressed_size || received > kMaxSize) {
            fail("more bytes than declared or allowed");
          }
          return {};
        },
        kMaxSize);
    if (done && received != entries[i].uncompressed_size) fail("a short entry was accepted");
  }
  return 0;
}
