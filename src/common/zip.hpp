// Reading zip archives (zip64 included) from a file or from memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zip {

// Reads zip archives (zip64 included) from a file or from memory.
//
// Entry names are data: they are returned as stored and never turned into
// paths here, so a name like "../x" or "/etc/x" cannot lead anywhere unless a
// caller makes it. A name holding a NUL byte refuses the whole archive, and so
// do two directory records whose local headers or data overlap (each entry
// owns its bytes, so the archive cannot expand one stretch of data many
// times). Sizes are capped by the caller (`extract`'s `max_size`), and the
// output of an entry must match the size and CRC-32 its directory record
// declares. Decoded methods: stored, deflate, deflate64, bzip2, lzma, zstd and
// xz. Encrypted entries are refused.

// Compression methods, as numbered by the zip format.
enum Method : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

// One record of the central directory.
struct Entry {
  std::string name;  // bytes as stored, not necessarily UTF-8
  uint16_t version_made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t external_attributes = 0;
  uint64_t local_header_offset = 0;  // from the start of the archive proper

  // The name ends in "/", or the Unix mode says folder.
  bool is_directory() const;
  // The Unix mode says symbolic link (the data is the link's target).
  bool is_symlink() const;
  bool is_encrypted() const { return (flags & 0x41u) != 0; }
  // The Unix permission bits, when the archive was made on a Unix system.
  std::optional<uint32_t> unix_mode() const;
};

// Receives an entry's bytes in order; an error stops the extraction and is
// returned unchanged.
using Sink = std::function<std::expected<void, std::string>(std::string_view)>;

struct Options {
  // Most memory one entry's decoder may use (xz and zstd windows, lzma
  // dictionaries).
  uint64_t decoder_memory_limit = uint64_t{1} << 30;
};

class Archive {
 public:
  // Opens a file and reads its central directory. A file that cannot be read
  // fails with the system's error text; one that is not a zip archive with
  // the reader's "invalid zip archive: ..." text.
  static std::expected<Archive, std::string> open(const std::filesystem::path& path,
                                                  Options options = {});
  static std::expected<Archive, std::string> from_memory(std::string data, Options options = {});

  // The entries in central-directory order.
  const std::vector<Entry>& entries() const { return entries_; }

  // Checks that entry `index` can be read: not encrypted, a decoded method,
  // a sound local header and data inside the file.
  std::expected<void, std::string> check(size_t index) const;

  // Decompresses entry `index` into `sink`. Fails, having handed over what
  // was decoded until then, when the entry holds more than `max_size` bytes,
  // when the data is damaged, or when it does not match the declared size or
  // CRC-32; these errors name the entry. An error of the sink is returned
  // unchanged.
  std::expected<void, std::string> extract(size_t index, const Sink& sink, uint64_t max_size) const;

  class Source;

 private:
  Archive(std::shared_ptr<const Source> source, Options options)
      : source_(std::move(source)), options_(options) {}
  static std::expected<Archive, std::string> read(std::shared_ptr<const Source> source,
                                                  Options options);
  // Checks an entry and answers where its compressed data starts.
  std::expected<uint64_t, std::string> open_entry(const Entry& entry) const;

  std::shared_ptr<const Source> source_;
  Options options_;
  // Bytes in front of the archive proper (a self-extracting stub); every
  // stored offset is shifted by it.
  uint64_t prefix_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace corvane::zip
