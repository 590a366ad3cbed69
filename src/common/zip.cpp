// Reading zip archives: directories, entries and their decompression.
#include "common/zip.hpp"

#include "common/inflate64.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

namespace corvane::zip {

namespace {

// Opens a zip archive from a file or from memory, reads its central directory into a list of
// entries, and decompresses single entries into a caller's sink. Opening finds the end record,
// follows a zip64 record if present, parses the directory and refuses entries whose data overlap.
// Extraction locates the data through the local header, then runs the decoder for the entry's
// method between an input bounded by the compressed size and an output that counts and checksums
// what passes. Sources are read by absolute offset, so each extraction keeps its own position and
// decoder state.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxComment = 65535;
// A larger central directory is refused rather than read into memory.
constexpr uint64_t kMaxDirectorySize = uint64_t{256} << 20;
// Upper bound of both extraction buffers. It also keeps their sizes well within the 32-bit
// counters that zlib and bzip2 use, so the narrowing casts in those decoders lose nothing.
constexpr size_t kBufferSize = 512 * 1024;

// Goes through unsigned bytes because `char` may be signed, and a byte such as 0xFF would then
// spread its sign into the upper bits. The bytes 50 4B give 0x4B50.
uint16_t le16(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
// Each byte is widened to `uint32_t` before the shift; a top byte of 0x80 or more shifted left by
// 24 as an `int` would run into the sign bit.
uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
uint64_t le64(const char* p) {
  return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

std::unexpected<std::string> invalid(std::string_view what) {
  return std::unexpected(fmt::format("invalid zip archive: {}", what));
}

// Entry names are raw bytes from the archive, so error texts go through this to stay valid UTF-8.
std::string shown(const Entry& e) {
  return text::lossy_utf8(e.name);
}

// A name with its NUL bytes written as "\0".
std::string shown_nul(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return text::lossy_utf8(out);
}

// Every entry owns its local header and the data after it: two directory
// records that point at one local header, or at data that overlaps, would let
// a small archive expand to many times its size.
std::expected<void, std::string> check_layout(const std::vector<Entry>& entries) {
  std::vector<const Entry*> order;
  order.reserve(entries.size());
  // Pointers are sorted rather than the entries, so the directory order, and with it the indices
  // callers pass to `check` and `extract`, stays as it is.
  for (const Entry& e : entries) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    return a->local_header_offset < b->local_header_offset;
  });
  for (size_t k = 1; k < order.size(); ++k) {
    const Entry& a = *order[k - 1];
    const Entry& b = *order[k];
    // Sorted by offset, so the difference cannot wrap. With `a` at offset 0 holding 100 compressed
    // bytes, `b` may start at 130 (130 - 30 = 100) but not at 129. The prefix in front of the
    // archive is left out because it shifts both alike.
    const uint64_t gap = b.local_header_offset - a.local_header_offset;
    if (gap == 0) {
      return invalid(fmt::format("`{}` and `{}` point at one local header", shown(a), shown(b)));
    }
    // The data follows a header of at least kLocalHeaderSize bytes.
    if (gap < kLocalHeaderSize || gap - kLocalHeaderSize < a.compressed_size) {
      return invalid(fmt::format("the data of `{}` overlaps `{}`", shown(a), shown(b)));
    }
  }
  return {};
}

}  // namespace

// Random access to the archive's bytes. The offset is passed with each read instead of being kept
// here, so readers of the same source do not disturb one another.
class Archive::Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `out.size()` bytes at `offset`.
  virtual std::expected<void, std::string> read_at(uint64_t offset, std::span<char> out) const = 0;
};

namespace {

class FileSource final : public Archive::Source {
 public:
  // Takes ownership of `fd`, which the destructor closes. Copying is deleted because two owners
  // would close the same descriptor twice.
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t size() const override { return size_; }
  std::expected<void, std::string> read_at(uint64_t offset, std::span<char> out) const override {
    size_t done = 0;
    while (done < out.size()) {
      // `pread` may return fewer bytes than asked for, so the loop goes on from `done` until the
      // span is full. An interrupted call is repeated with the same arguments.
      const ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      // The size was taken when the file was opened. If the file has shrunk since, `pread` answers
      // 0, and without this exit the loop would spin forever.
      if (n == 0) return invalid("unexpected end of file");
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemorySource final : public Archive::Source {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  uint64_t size() const override { return data_.size(); }
  std::expected<void, std::string> read_at(uint64_t offset, std::span<char> out) const override {
    // The size is compared with what remains after `offset`, since `offset + out.size()` could
    // wrap around for a huge offset.
    if (offset > data_.size() || out.size() > data_.size() - offset) {
      return invalid("unexpected end of file");
    }
    std::copy_n(data_.data() + offset, out.size(), out.data());
    return {};
  }

 private:
  std::string data_;
};

std::expected<std::string, std::string> read_block(const Archive::Source& source, uint64_t offset,
                                                   size_t size) {
  std::string out(size, '\0');
  if (auto ok = source.read_at(offset, out); !ok) return std::unexpected(ok.error());
  return out;
}

// The compressed bytes of one entry.
class EntryInput {
 public:
  EntryInput(const Archive::Source& source, uint64_t offset, uint64_t size)
      : source_(source), offset_(offset), left_(size) {}

  // Fills `out` completely unless fewer bytes are left, as `read_at` is all or nothing. A result
  // of 0 for a buffer that is not empty therefore means the entry's compressed bytes are used up,
  // which the decoders take as the end of input. The position moves only after a successful read.
  std::expected<size_t, std::string> read(std::span<uint8_t> out) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
    if (n == 0) return 0;
    auto ok = source_.read_at(offset_, std::span(reinterpret_cast<char*>(out.data()), n));
    if (!ok) return std::unexpected(ok.error());
    offset_ += n;
    left_ -= n;
    return n;
  }

  // Reads exactly `out.size()` bytes.
  std::expected<void, std::string> read_exact(std::span<uint8_t> out, std::string_view what) {
    // With enough bytes left, one `read` fills the whole span, so its count needs no second look.
    if (out.size() > left_) return invalid(what);
    auto n = read(out);
    if (!n) return std::unexpected(n.error());
    return {};
  }

 private:
  const Archive::Source& source_;
  uint64_t offset_;
  uint64_t left_;
};

// Hands decoded bytes to the caller's sink, checking them against the
// directory's size and CRC-32 on the way.
class EntryOutput {
 public:
  EntryOutput(const Entry& entry, const Sink& sink) : entry_(entry), sink_(sink) {}

  std::expected<void, std::string> operator()(std::string_view piece) {
    if (piece.empty()) return {};
    // `total_` stays at or below the declared size, so the subtraction cannot wrap. With 100 bytes
    // declared and 90 passed on, a piece of 11 is refused before the sink sees any of it.
    if (piece.size() > entry_.uncompressed_size - total_) {
      stopped_ = true;
      return invalid(fmt::format("entry `{}` holds more than its declared {} bytes", shown(entry_),
                                 entry_.uncompressed_size));
    }
    total_ += piece.size();
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    auto ok = sink_(piece);
    // Set for a failing sink as well as for the size check above, so that `extract` can tell these
    // errors from a decoder's and leave their text alone.
    stopped_ = !ok;
    return ok;
  }

  // The last failure came from here or from the sink, not from a decoder.
  bool stopped() const { return stopped_; }

  // To be called once the decoder has ended well. It catches what only shows at the end: too few
  // bytes, or a wrong checksum. By then the sink has received every piece, so a caller must not
  // rely on that output before `extract` succeeds.
  std::expected<void, std::string> finish() const {
    if (total_ != entry_.uncompressed_size) {
      return invalid(fmt::format("entry `{}` holds {} bytes, not the declared {}", shown(entry_),
                                 total_, entry_.uncompressed_size));
    }
    if (crc_ != entry_.crc32) return invalid(fmt::format("CRC-32 mismatch in `{}`", shown(entry_)));
    return {};
  }

 private:
  const Entry& entry_;
  const Sink& sink_;
  uint64_t total_ = 0;
  // Called with a null buffer, zlib's checksum function answers the initial value for a running
  // CRC.
  uLong crc_ = crc32_z(0, nullptr, 0);
  bool stopped_ = false;
};

// Working memory of one extraction, no larger than the entry needs.
struct Buffers {
  // The lower bounds keep both buffers usable for entries that declare no bytes: a decoder still
  // gets room for output, so data beyond a declared size of 0 is noticed. An entry of 10 bytes
  // gets 4096 bytes of output buffer, one of 10 MiB gets 524288.
  explicit Buffers(const Entry& entry)
      : input(std::clamp<uint64_t>(entry.compressed_size, 1, kBufferSize)),
        output(std::clamp<uint64_t>(entry.uncompressed_size, 4096, kBufferSize)) {}
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

std::string_view as_text(const std::vector<uint8_t>& buffer, size_t n) {
  return {reinterpret_cast<const char*>(buffer.data()), n};
}

// Needs only the input buffer, as nothing is decoded. If the compressed and uncompressed sizes
// disagree, `EntryOutput` reports it, either during the copy or in its final check.
std::expected<void, std::string> copy_stored(EntryInput& in, EntryOutput& out, Buffers& b) {
  std::vector<uint8_t>& buffer = b.input;
  for (;;) {
    auto n = in.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto ok = out(as_text(buffer, *n)); !ok) return ok;
  }
}

std::expected<void, std::string> inflate(EntryInput& in, EntryOutput& out, Buffers& b) {
  z_stream zs{};
  // A negative window size tells zlib to expect raw deflate data without a zlib header or
  // checksum, which is how zip stores it; the CRC-32 check is done by `EntryOutput`.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::unexpected("cannot start zlib");
  // Frees the decoder state on each of the returns below.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  std::vector<uint8_t>& input = b.input;
  std::vector<uint8_t>& output = b.output;
  bool input_done = false;
  for (;;) {
    if (zs.avail_in == 0 && !input_done) {
      auto n = in.read(input);
      if (!n) return std::unexpected(n.error());
      input_done = *n == 0;
      zs.next_in = input.data();
      zs.avail_in = static_cast<uInt>(*n);
    }
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(output.size());
    // The `::` is needed: inside this namespace the plain name means the enclosing function, not
    // zlib's.
    const int rc = ::inflate(&zs, Z_NO_FLUSH);
    // Output is handed on before `rc` is examined, because the call that reports the end of the
    // stream can also have produced its last bytes.
    if (auto ok = out(as_text(output, output.size() - zs.avail_out)); !ok) return ok;
    if (rc == Z_STREAM_END) return {};
    // No progress without more input.
    if (rc == Z_BUF_ERROR && input_done) return invalid("deflate data ends early");
    // `Z_BUF_ERROR` only says that this call could make no progress. While there is input left to
    // read it is not fatal, and the next round supplies more.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return invalid(fmt::format("bad deflate data: {}", zs.msg ? zs.msg : "unknown error"));
    }
  }
}

std::expected<void, std::string> bunzip2(EntryInput& in, EntryOutput& out, Buffers& b) {
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return std::unexpected("cannot start bzip2");
  struct End {
    bz_stream* bs;
    ~End() { BZ2_bzDecompressEnd(bs); }
  } end{&bs};
  std::vector<uint8_t>& input = b.input;
  std::vector<uint8_t>& output = b.output;
  bool input_done = false;
  for (;;) {
    if (bs.avail_in == 0 && !input_done) {
      auto n = in.read(input);
      if (!n) return std::unexpected(n.error());
      input_done = *n == 0;
      bs.next_in = reinterpret_cast<char*>(input.data());
      bs.avail_in = static_cast<unsigned>(*n);
    }
    bs.next_out = reinterpret_cast<char*>(output.data());
    bs.avail_out = static_cast<unsigned>(output.size());
    const int rc = BZ2_bzDecompress(&bs);
    const size_t produced = output.size() - bs.avail_out;
    if (auto ok = out(as_text(output, produced)); !ok) return ok;
    if (rc == BZ_STREAM_END) return {};
    // Unlike zlib, bzip2 also answers `BZ_OK` when it runs out of input, so a truncated stream
    // does not show up here.
    if (rc != BZ_OK) return invalid(fmt::format("bad bzip2 data (error {})", rc));
    // With the input used up, a round that yields nothing means no later one will. A round that
    // did yield output goes on, since more may still be held in the decoder.
    if (input_done && produced == 0) return invalid("bzip2 data ends early");
  }
}

std::string lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "the data needs more memory than allowed";
    case LZMA_FORMAT_ERROR:
      return "not in the expected format";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    case LZMA_BUF_ERROR:
      return "data ends early";
    default:
      return fmt::format("error {}", static_cast<int>(rc));
  }
}

// Runs an initialised liblzma decoder to the end of its stream.
std::expected<void, std::string> run_lzma(lzma_stream& s, EntryInput& in, EntryOutput& out,
                                          Buffers& b, std::string_view kind) {
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&s};
  std::vector<uint8_t>& input = b.input;
  std::vector<uint8_t>& output = b.output;
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (s.avail_in == 0 && action == LZMA_RUN) {
      auto n = in.read(input);
      if (!n) return std::unexpected(n.error());
      // `LZMA_FINISH` tells liblzma that no more input follows. A truncated stream then ends in
      // `LZMA_BUF_ERROR` instead of waiting for more, and the action stays at this value for the
      // remaining rounds.
      if (*n == 0) action = LZMA_FINISH;
      s.next_in = input.data();
      s.avail_in = *n;
    }
    s.next_out = output.data();
    s.avail_out = output.size();
    const lzma_ret rc = lzma_code(&s, action);
    if (auto ok = out(as_text(output, output.size() - s.avail_out)); !ok) return ok;
    if (rc == LZMA_STREAM_END) return {};
    if (rc != LZMA_OK) return invalid(fmt::format("bad {} data: {}", kind, lzma_error_text(rc)));
  }
}

// Zip's lzma: a 4-byte header (version, properties size), the 5 bytes of
// lzma properties, then the raw stream, with or without an end marker.
std::expected<void, std::string> unlzma(EntryInput& in, EntryOutput& out, Buffers& b,
                                        const Entry& entry, uint64_t memory_limit) {
  std::array<uint8_t, 9> header{};
  // Reading the header through `in` also moves it past these 9 bytes, so `run_lzma` starts at the
  // raw stream.
  if (auto ok = in.read_exact(header, "lzma header missing"); !ok) return ok;
  if (le16(reinterpret_cast<const char*>(header.data()) + 2) != 5) {
    return invalid("bad lzma properties size");
  }
  // One byte packs three parameters as lc + 9 * (lp + 5 * pb), so valid values lie below 225. For
  // 93: 93 % 9 gives lc = 3, 93 / 9 leaves 10, then 10 % 5 gives lp = 0 and 10 / 5 gives pb = 2.
  unsigned props = header[4];
  if (props >= 9 * 5 * 5) return invalid("bad lzma properties");
  lzma_options_lzma options{};
  options.lc = props % 9;
  props /= 9;
  options.lp = props % 5;
  options.pb = props / 5;
  // The dictionary never needs to be larger than the output.
  const uint64_t needed = std::max<uint64_t>(entry.uncompressed_size, LZMA_DICT_SIZE_MIN);
  const uint32_t dict = le32(reinterpret_cast<const char*>(header.data()) + 5);
  // The header's dictionary size is only a claim, and memory is allocated by it. An entry of 1 MiB
  // that claims 64 MiB gets 1 MiB, provided the memory limit is not lower still.
  options.dict_size = static_cast<uint32_t>(
      std::clamp<uint64_t>(dict, LZMA_DICT_SIZE_MIN, std::min(needed, memory_limit)));
  // The raw stream does not carry its length, so liblzma is given the declared size, split into
  // two 32-bit halves, and stops there. The flag lets it accept an end marker as well.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(entry.uncompressed_size);
  options.ext_size_high = static_cast<uint32_t>(entry.uncompressed_size >> 32);
  std::array<lzma_filter, 2> filters{
      {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_ret rc = lzma_raw_decoder(&s, filters.data()); rc != LZMA_OK) {
    lzma_end(&s);
    return invalid(fmt::format("bad lzma data: {}", lzma_error_text(rc)));
  }
  return run_lzma(s, in, out, b, "lzma");
}

std::expected<void, std::string> unxz(EntryInput& in, EntryOutput& out, Buffers& b,
                                      uint64_t memory_limit) {
  lzma_stream s = LZMA_STREAM_INIT;
  // liblzma enforces the memory limit itself and answers `LZMA_MEMLIMIT_ERROR` when a stream needs
  // more. With the flags at 0, decoding stops at the end of the first xz stream.
  if (lzma_ret rc = lzma_stream_decoder(&s, memory_limit, 0); rc != LZMA_OK) {
    lzma_end(&s);
    return invalid(fmt::format("bad xz data: {}", lzma_error_text(rc)));
  }
  return run_lzma(s, in, out, b, "xz");
}

std::expected<void, std::string> unzstd(EntryInput& in, EntryOutput& out, Buffers& b,
                                        uint64_t memory_limit) {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return std::unexpected("cannot start zstd");
  // Finds the largest power of two within the memory limit, kept between 2^10 and 2^31. A limit of
  // 100 MiB gives 26, as 2^26 is 64 MiB and 2^27 is 128 MiB. zstd refuses frames that need a
  // larger window.
  int window_log = 10;
  while (window_log < 31 && (uint64_t{1} << (window_log + 1)) <= memory_limit) ++window_log;
  ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, window_log);
  std::vector<uint8_t>& input = b.input;
  std::vector<uint8_t>& output = b.output;
  // Starting at 1 also makes an entry without any compressed bytes fail after the loop, because no
  // call then sets it to 0.
  size_t pending = 1;  // not 0 while a frame is incomplete
  for (;;) {
    auto n = in.read(input);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    ZSTD_inBuffer ib{input.data(), *n, 0};
    while (ib.pos < ib.size) {
      ZSTD_outBuffer ob{output.data(), output.size(), 0};
      pending = ZSTD_decompressStream(ctx.get(), &ob, &ib);
      if (ZSTD_isError(pending)) {
        return invalid(fmt::format("bad zstd data: {}", ZSTD_getErrorName(pending)));
      }
      if (auto ok = out(as_text(output, ob.pos)); !ok) return ok;
    }
  }
  if (pending != 0) return invalid("zstd data ends early");
  return {};
}

// Keep this in step with the switch in `Archive::extract`. A method accepted here without a case
// there would run no decoder and leave `done` at its default, which is success.
bool decodes(uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
      return true;
    default:
      return false;
  }
}

constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostMac = 19;

}  // namespace

// The high byte of `version_made_by` names the host system, and only for these two do the upper 16
// bits of the attributes hold a mode. For example, 0x81A40000 gives 0x81A4, octal 100644: a
// regular file with permissions 644.
std::optional<uint32_t> Entry::unix_mode() const {
  const auto host = static_cast<uint8_t>(version_made_by >> 8);
  if (host != kHostUnix && host != kHostMac) return std::nullopt;
  return external_attributes >> 16;
}

// The trailing slash is tested first because it works for archives from any host, while the mode
// exists only for some.
bool Entry::is_directory() const {
  if (name.ends_with('/')) return true;
  auto mode = unix_mode();
  return mode && (*mode & S_IFMT) == S_IFDIR;
}

bool Entry::is_symlink() const {
  auto mode = unix_mode();
  return mode && (*mode & S_IFMT) == S_IFLNK;
}

std::expected<Archive, std::string> Archive::open(const std::filesystem::path& path,
                                                  Options options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before closing, as `close` may overwrite `errno`.
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return invalid("not a regular file");
  }
  // From here on the source owns the descriptor, so a failure while reading the directory closes
  // it without further code.
  return read(std::make_shared<FileSource>(fd, static_cast<uint64_t>(st.st_size)), options);
}

std::expected<Archive, std::string> Archive::from_memory(std::string data, Options options) {
  return read(std::make_shared<MemorySource>(std::move(data)), options);
}

std::expected<Archive, std::string> Archive::read(std::shared_ptr<const Source> source,
                                                  Options options) {
  const Source& src = *source;
  const uint64_t size = src.size();
  if (size < kEndSize) return invalid("no end of central directory record");

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const uint64_t tail_size = std::min<uint64_t>(size, kEndSize + kMaxComment);
  const uint64_t tail_start = size - tail_size;
  auto tail = read_block(src, tail_start, static_cast<size_t>(tail_size));
  if (!tail) return std::unexpected(tail.error());
  std::optional<size_t> found;
  // Searches backwards from the last place where a whole record fits, so the match nearest the end
  // wins. The decrement happens in the condition: for a file of exactly 22 bytes `i` starts at 1
  // and the body runs once, with 0. The comment length must fit in the tail, which rules out many
  // chance matches of the signature.
  for (size_t i = tail->size() - kEndSize + 1; i-- > 0;) {
    const char* p = tail->data() + i;
    if (le32(p) == kEndSig && i + kEndSize + le16(p + 20) <= tail->size()) {
      found = i;
      break;
    }
  }
  if (!found) return invalid("no end of central directory record");
  const char* end = tail->data() + *found;
  const uint64_t end_pos = tail_start + *found;
  uint32_t disk = le16(end + 4);
  uint32_t directory_disk = le16(end + 6);
  uint64_t count = le16(end + 10);
  uint64_t directory_size = le32(end + 12);
  uint64_t directory_offset = le32(end + 16);
  // The directory is expected to end right where the end record starts, or at the zip64 record if
  // one is found below.
  uint64_t directory_end = end_pos;

  // A zip64 locator right before the end record points at the zip64 end
  // record, which holds the real counts and offsets.
  if (end_pos >= kZip64LocatorSize) {
    const uint64_t locator_pos = end_pos - kZip64LocatorSize;
    auto locator = read_block(src, locator_pos, kZip64LocatorSize);
    if (!locator) return std::unexpected(locator.error());
    if (le32(locator->data()) == kZip64LocatorSig) {
      // Right before the locator, or where the locator says (the two differ
      // when data was put in front of the archive).
      std::vector<uint64_t> candidates;
      if (locator_pos >= kZip64EndSize) candidates.push_back(locator_pos - kZip64EndSize);
      candidates.push_back(le64(locator->data() + 8));
      std::optional<uint64_t> record_pos;
      for (uint64_t candidate : candidates) {
        // The first comparison protects the subtraction from wrapping. Together they demand that
        // the whole record fits before the locator.
        if (candidate > locator_pos || locator_pos - candidate < kZip64EndSize) continue;
        auto record = read_block(src, candidate, kZip64EndSize);
        if (!record) return std::unexpected(record.error());
        if (le32(record->data()) != kZip64EndSig) continue;
        record_pos = candidate;
        disk = le32(record->data() + 16);
        directory_disk = le32(record->data() + 20);
        count = le64(record->data() + 32);
        directory_size = le64(record->data() + 40);
        directory_offset = le64(record->data() + 48);
        break;
      }
      // A locator without its record is an error; the values in the plain end record may be mere
      // placeholders in a zip64 archive.
      if (!record_pos) return invalid("zip64 end of central directory record not found");
      directory_end = *record_pos;
    }
  }
  if (disk != 0 || directory_disk != 0) {
    return invalid("archives split over several files are not supported");
  }
  // The directory's real start is computed from its end, and it may lie later than the recorded
  // offset but not earlier. With an end at 1100, a size of 100 and an offset of 900, it starts at
  // 1000 and 100 bytes precede the archive.
  if (directory_size > directory_end || directory_end - directory_size < directory_offset) {
    return invalid("the central directory lies outside the file");
  }
  if (directory_size > kMaxDirectorySize) return invalid("the central directory is too large");
  // Each record takes at least 46 bytes, so a directory of 92 bytes can hold at most 2. The check
  // also bounds the `reserve` below, which would otherwise trust a 64-bit count from the file.
  if (count > directory_size / kCentralHeaderSize) {
    return invalid("more entries than the central directory holds");
  }

  Archive archive(std::move(source), options);
  const uint64_t directory_start = directory_end - directory_size;
  // Recorded offsets do not count data put in front of the archive; `open_entry` adds this to each
  // local header offset.
  archive.prefix_ = directory_start - directory_offset;
  auto directory = read_block(src, directory_start, static_cast<size_t>(directory_size));
  if (!directory) return std::unexpected(directory.error());

  archive.entries_.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t k = 0; k < count; ++k) {
    // `pos` stays within the directory, so the subtraction cannot wrap. This covers the fixed part
    // of the record; the check on `record_len` covers the name, extra field and comment.
    if (directory->size() - pos < kCentralHeaderSize) {
      return invalid("the central directory ends early");
    }
    const char* p = directory->data() + pos;
    if (le32(p) != kCentralHeaderSig) return invalid("bad central directory record");
    Entry e;
    e.version_made_by = le16(p + 4);
    e.flags = le16(p + 8);
    e.method = le16(p + 10);
    e.crc32 = le32(p + 16);
    e.compressed_size = le32(p + 20);
    e.uncompressed_size = le32(p + 24);
    const size_t name_len = le16(p + 28);
    const size_t extra_len = le16(p + 30);
    const size_t comment_len = le16(p + 32);
    e.external_attributes = le32(p + 38);
    e.local_header_offset = le32(p + 42);
    const size_t record_len = kCentralHeaderSize + name_len + extra_len + comment_len;
    if (directory->size() - pos < record_len) return invalid("the central directory ends early");
    e.name.assign(p + kCentralHeaderSize, name_len);

    // Zip64 sizes and offset: present for each field whose 32-bit value is
    // all ones, in this order.
    const char* extra = p + kCentralHeaderSize + name_len;
    for (size_t x = 0; x + 4 <= extra_len;) {
      const uint16_t id = le16(extra + x);
      const size_t len = le16(extra + x + 2);
      // A block that claims more than the extra field holds ends the scan without an error, and
      // the values read so far stand.
      if (x + 4 + len > extra_len) break;
      if (id == 0x0001) {
        const char* field = extra + x + 4;
        size_t left = len;
        for (uint64_t* value : {&e.uncompressed_size, &e.compressed_size, &e.local_header_offset}) {
          // Only fields that are all ones take up space in the block. If just the compressed size
          // is, the first 8 bytes belong to it, not to the uncompressed size.
          if (*value != 0xFFFFFFFFu) continue;
          if (left < 8) return invalid("bad zip64 extra field");
          *value = le64(field);
          field += 8;
          left -= 8;
        }
      }
      x += 4 + len;
    }
    // A name is used as a path by callers, where a NUL would cut it short.
    if (e.name.find('\0') != std::string::npos) {
      return invalid(fmt::format("the name `{}` holds a NUL byte", shown_nul(e.name)));
    }
    archive.entries_.push_back(std::move(e));
    pos += record_len;
  }
  if (auto ok = check_layout(archive.entries_); !ok) return std::unexpected(ok.error());
  return archive;
}

// Answers the position of the entry's first compressed byte. `check` and `extract` both go through
// here, so they refuse the same entries.
std::expected<uint64_t, std::string> Archive::open_entry(const Entry& entry) const {
  if (entry.is_encrypted()) {
    return std::unexpected(fmt::format("unsupported zip archive: `{}` is encrypted", shown(entry)));
  }
  if (!decodes(entry.method)) {
    return std::unexpected(fmt::format("unsupported zip archive: `{}` uses compression method {}",
                                       shown(entry), entry.method));
  }
  const uint64_t size = source_->size();
  const uint64_t room = size - prefix_;  // the directory lies inside, so prefix_ <= size
  if (entry.local_header_offset > room || room - entry.local_header_offset < kLocalHeaderSize) {
    return invalid(fmt::format("the local header of `{}` lies outside the file", shown(entry)));
  }
  const uint64_t header_pos = prefix_ + entry.local_header_offset;
  auto header = read_block(*source_, header_pos, kLocalHeaderSize);
  if (!header) return std::unexpected(header.error());
  if (le32(header->data()) != kLocalHeaderSig) {
    return invalid(fmt::format("bad local header of `{}`", shown(entry)));
  }
  // The name and extra lengths come from the local header, since its extra field may differ in
  // length from the directory's.
  const uint64_t data =
      header_pos + kLocalHeaderSize + le16(header->data() + 26) + le16(header->data() + 28);
  if (data > size || entry.compressed_size > size - data) {
    return invalid(fmt::format("the data of `{}` lies outside the file", shown(entry)));
  }
  return data;
}

// Tests that the entry can be opened, without decoding it: corrupt data or a wrong checksum only
// shows in `extract`.
std::expected<void, std::string> Archive::check(size_t index) const {
  if (index >= entries_.size()) return std::unexpected(fmt::format("no entry {}", index));
  auto data = open_entry(entries_[index]);
  if (!data) return std::unexpected(data.error());
  return {};
}

std::expected<void, std::string> Archive::extract(size_t index, const Sink& sink,
                                                  uint64_t max_size) const {
  if (index >= entries_.size()) return std::unexpected(fmt::format("no entry {}", index));
  const Entry& entry = entries_[index];
  auto data = open_entry(entry);
  if (!data) return std::unexpected(data.error());
  // Compares the declared size, before anything is decoded. `EntryOutput` holds the data to that
  // size, so the sink gets no more than `max_size` bytes either.
  if (entry.uncompressed_size > max_size) {
    return std::unexpected(fmt::format("`{}` holds {} bytes, more than the {} allowed",
                                       shown(entry), entry.uncompressed_size, max_size));
  }
  EntryInput in(*source_, *data, entry.compressed_size);
  EntryOutput out(entry, sink);
  Buffers buffers(entry);
  const uint64_t memory = options_.decoder_memory_limit;
  std::expected<void, std::string> done;
  switch (entry.method) {
    case kStored:
      done = copy_stored(in, out, buffers);
      break;
    case kDeflate:
      done = inflate(in, out, buffers);
      break;
    case kDeflate64:
      // This decoder takes callbacks instead of the shared buffers, but they lead to the same `in`
      // and `out`, so the size, checksum and `stopped` rules apply to it as well.
      done = inflate64::decode([&in](std::span<uint8_t> buffer) { return in.read(buffer); },
                               [&out](std::string_view piece) { return out(piece); });
      break;
    case kBzip2:
      done = bunzip2(in, out, buffers);
      break;
    case kLzma:
      done = unlzma(in, out, buffers, entry, memory);
      break;
    case kZstd:
      done = unzstd(in, out, buffers, memory);
      break;
    case kXz:
      done = unxz(in, out, buffers, memory);
      break;
  }
  if (!done) {
    // Decoder errors do not know the entry; the sink's are passed on as they are.
    if (out.stopped()) return done;
    return std::unexpected(fmt::format("{} in `{}`", done.error(), shown(entry)));
  }
  return out.finish();
}

}  // namespace corvane::zip
