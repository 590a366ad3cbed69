// libFuzzer target for the zip reader: any bytes either fail with a message or
// give entries whose names hold no NUL byte, whose local headers and data do
// not overlap, and whose extraction stays within the size limit and never
// hands over more bytes than the entry declares.
#include "common/zip.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
  std::vector<const corvane::zip::Entry*> by_offset;
  for (const auto& e : entries) {
    if (e.name.find('\0') != std::string::npos) fail("a name with a NUL byte was accepted");
    by_offset.push_back(&e);
  }
  std::sort(by_offset.begin(), by_offset.end(), [](const auto* a, const auto* b) {
    return a->local_header_offset < b->local_header_offset;
  });
  for (size_t k = 1; k < by_offset.size(); ++k) {
    const auto& a = *by_offset[k - 1];
    const uint64_t gap = by_offset[k]->local_header_offset - a.local_header_offset;
    if (gap < 30 || gap - 30 < a.compressed_size) fail("overlapping entries were accepted");
  }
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
