// The Deflate64 decoder.
#include "common/inflate64.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace corvane::inflate64 {

namespace {

// Turns a raw Deflate64 stream, pulled from an input callback, into decoded bytes pushed to an
// output callback. decode reads a three-bit header per block and lets stored_block or
// huffman_block append to one Window, which outlives the blocks so that a match can reach back
// into earlier ones. BitReader holds the one read position for headers, codes, extra bits and
// stored bytes, so values have to be taken in stream order. Room has to be reserved in the Window
// before bytes go into it. An error ends the decoding without a last flush.
constexpr size_t kWindow = 65536;
// The last length code has base 3 and 16 extra bits, which add up to 65535: 65538 bytes, two more
// than the window.
constexpr size_t kMaxMatch = 3 + 65535;
// Decoded bytes are collected behind the window and handed on in pieces of
// about this size.
constexpr size_t kChunk = 256 * 1024;
// Also keeps a code length within the low four bits of a Huffman table entry.
constexpr unsigned kMaxBits = 15;

// Indexed by symbol minus 257: symbol 265 gives index 8, base 11 and one extra bit, so length 11
// or 12.
constexpr std::array<uint16_t, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last base, 49153, plus 14 extra bits (up to 16383) reaches 65536, exactly kWindow.
constexpr std::array<uint32_t, 32> kDistanceBase{
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistanceExtra{0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                 4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length code. A block that sends
// four gives those of symbols 16, 17, 18 and 0; the others stay 0.
constexpr std::array<uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

std::unexpected<std::string> data_error(std::string_view what) {
  return std::unexpected("invalid Deflate64 data: " + std::string(what));
}

// Least-significant-bit-first reader over the input.
class BitReader {
 public:
  explicit BitReader(const Input& input) : input_(input), buffer_(16 * 1024) {}

  // Loads bits until at least `n` (at most 57) are held or the input ends.
  std::expected<void, std::string> fill(unsigned n) {
    // New bytes go in above the bits held, so the oldest bit stays lowest. With `n` at most 57 a
    // byte is added at a count of 56 or less, and it fits in the 64 bits.
    while (count_ < n) {
      if (pos_ == end_) {
        if (eof_) return {};
        auto got = input_(buffer_);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) {
          // The end is no error here, because decode may ask for more bits than the last code
          // needs; callers check the count themselves. The flag keeps input_ from being called
          // again.
          eof_ = true;
          return {};
        }
        pos_ = 0;
        end_ = *got;
      }
      bits_ |= uint64_t{buffer_[pos_++]} << count_;
      count_ += 8;
    }
    return {};
  }

  // Takes `n` bits (at most 32); fails when the input ends first.
  std::expected<uint32_t, std::string> take(unsigned n) {
    if (count_ < n) {
      if (auto ok = fill(n); !ok) return std::unexpected(ok.error());
      if (count_ < n) return data_error("unexpected end of data");
    }
    // With `n` = 0 the mask is 0 and nothing is consumed, so codes without extra bits need no
    // special case.
    const auto v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }

  uint64_t peek() const { return bits_; }
  unsigned count() const { return count_; }
  // At least `n` bits must be held, or the unsigned count_ wraps around.
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  // Bits are loaded in whole bytes, so the remainder is what is left of a partly used byte: of 13
  // held bits 5 go and one byte stays.
  void align_to_byte() { drop(count_ % 8); }

  // Copies `n` whole bytes that follow (the reader is on a byte boundary).
  std::expected<void, std::string> copy_bytes(uint8_t* out, size_t n) {
    // Bytes that fill has already loaded precede those in buffer_, so they go out first. On a byte
    // boundary this leaves bits_ empty or `n` at 0.
    while (n > 0 && count_ >= 8) {
      *out++ = static_cast<uint8_t>(bits_);
      drop(8);
      --n;
    }
    while (n > 0) {
      if (pos_ == end_) {
        // Refills buffer_ and moves its first byte into bits_. That byte is written here, and the
        // next pass copies the rest in bulk.
        if (auto ok = fill(8); !ok) return std::unexpected(ok.error());
        if (count_ < 8) return data_error("unexpected end of data");
        *out++ = static_cast<uint8_t>(bits_);
        drop(8);
        --n;
        continue;
      }
      const size_t k = std::min(n, end_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
    return {};
  }

 private:
  const Input& input_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code, looked up with one table indexed by the next
// `bits` input bits. An entry holds the symbol shifted left by 4 and the code
// length; 0 marks bit patterns no code starts with.
class Huffman {
 public:
  std::expected<void, std::string> build(std::span<const uint8_t> lengths) {
    std::array<uint16_t, kMaxBits + 1> count{};
    // The length is used as an index, so it must not exceed kMaxBits. The callers pass three-bit
    // values, symbols below 16 or constants.
    for (uint8_t len : lengths) ++count[len];
    // Length 0 marks an unused symbol; counted, it would shift the first codes computed below.
    count[0] = 0;
    bits_ = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      if (count[len] != 0) bits_ = len;
    }
    // A code with more codes of some length than that length allows is
    // invalid; an incomplete one is allowed (a lone distance code is common)
    // and its unused patterns are refused when met.
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return data_error("over-subscribed Huffman code");
    }
    // The first code of each length. Lengths {2, 1, 3, 3} give 0, 10 and 110 in binary, so symbol
    // 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
    std::array<uint16_t, kMaxBits + 2> next{};
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      next[len + 1] = static_cast<uint16_t>((next[len] + count[len]) << 1);
    }
    table_.assign(size_t{1} << bits_, 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      const unsigned len = lengths[symbol];
      if (len == 0) continue;
      const uint32_t code = next[len]++;
      // Codes arrive with their highest bit first, while the reader keeps the next bit lowest, so
      // the index needs the code reversed.
      uint32_t reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
      const auto entry = static_cast<uint16_t>((symbol << 4) | len);
      // The higher index bits belong to whatever follows the code, so all their values get the
      // entry. In a three-bit table, code 10 reversed is 01 and fills slots 1 and 5.
      for (size_t i = reversed; i < table_.size(); i += size_t{1} << len) table_[i] = entry;
    }
    return {};
  }

  std::expected<unsigned, std::string> decode(BitReader& in) const {
    // Near the end of the input fewer bits may be held; the missing ones read as 0, and the check
    // of `len` against the count refuses a code that is cut off.
    if (in.count() < bits_) {
      if (auto ok = in.fill(bits_); !ok) return std::unexpected(ok.error());
    }
    if (bits_ == 0) return data_error("empty Huffman code");
    const uint16_t entry = table_[in.peek() & ((uint64_t{1} << bits_) - 1)];
    const unsigned len = entry & 15u;
    if (len == 0) return data_error("invalid Huffman code");
    if (len > in.count()) return data_error("unexpected end of data");
    in.drop(len);
    return entry >> 4;
  }

 private:
  std::vector<uint16_t> table_;
  unsigned bits_ = 0;
};

// The decoded bytes: the last kWindow bytes stay for back-references, the
// rest are handed to the output whenever the buffer fills up.
class Window {
 public:
  explicit Window(const Output& output) : output_(output), data_(kWindow + kChunk + kMaxMatch) {}

  // Makes room for `n` more bytes (at most kMaxMatch).
  std::expected<void, std::string> reserve(size_t n) {
    if (pos_ + n <= data_.size()) return {};
    // Flushing has to come first, as the move overwrites bytes not yet handed on. Since `n` is at
    // most kMaxMatch, pos_ is past kWindow + kChunk here and a full window lies before it.
    if (auto ok = flush(); !ok) return ok;
    std::memmove(data_.data(), data_.data() + pos_ - kWindow, kWindow);
    pos_ = kWindow;
    // The bytes kept have been output already and must not go out again.
    flushed_ = pos_;
    return {};
  }

  void put(uint8_t byte) {
    data_[pos_++] = byte;
    ++total_;
  }

  // Where a caller may write bytes directly after reserve; they count once advance is called.
  uint8_t* tail() { return data_.data() + pos_; }
  void advance(size_t n) {
    pos_ += n;
    total_ += n;
  }

  std::expected<void, std::string> copy_match(size_t distance, size_t length) {
    // total_ keeps growing when the window slides and pos_ falls back, so it tells whether a
    // distance reaches before the first decoded byte.
    if (distance > total_ || distance > kWindow) return data_error("distance too far back");
    uint8_t* dst = data_.data() + pos_;
    const uint8_t* src = dst - distance;
    if (distance >= length) {
      std::memcpy(dst, src, length);
    } else {
      // The source runs into bytes this loop has just written, so it must go forward byte by byte:
      // after "ab", distance 2 and length 5 add "ababa".
      for (size_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    advance(length);
    return {};
  }

  std::expected<void, std::string> flush() {
    if (pos_ == flushed_) return {};
    // The view points into data_, which a later reserve overwrites, so the bytes hold only until
    // then.
    const std::string_view piece(reinterpret_cast<const char*>(data_.data() + flushed_),
                                 pos_ - flushed_);
    flushed_ = pos_;
    return output_(piece);
  }

 private:
  const Output& output_;
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  size_t flushed_ = 0;
  uint64_t total_ = 0;
};

std::expected<void, std::string> stored_block(BitReader& in, Window& out) {
  in.align_to_byte();
  auto len = in.take(16);
  if (!len) return std::unexpected(len.error());
  auto nlen = in.take(16);
  if (!nlen) return std::unexpected(nlen.error());
  // The second field is the complement of the first: length 5 comes with 0xFFFA.
  if ((*len ^ 0xFFFFu) != *nlen) return data_error("stored block length check failed");
  size_t left = *len;
  while (left > 0) {
    const size_t n = std::min(left, kChunk);
    if (auto ok = out.reserve(n); !ok) return ok;
    if (auto ok = in.copy_bytes(out.tail(), n); !ok) return ok;
    out.advance(n);
    left -= n;
  }
  return {};
}

std::expected<void, std::string> read_dynamic_codes(BitReader& in, Huffman& literals,
                                                    Huffman& distances) {
  auto hlit = in.take(5);
  if (!hlit) return std::unexpected(hlit.error());
  auto hdist = in.take(5);
  if (!hdist) return std::unexpected(hdist.error());
  auto hclen = in.take(4);
  if (!hclen) return std::unexpected(hclen.error());
  const unsigned nlit = *hlit + 257;
  const unsigned ndist = *hdist + 1;
  const unsigned nclen = *hclen + 4;
  // Five bits allow up to 288, but `lengths` has room for 286 literal/length entries.
  if (nlit > 286) return data_error("too many literal/length codes");

  std::array<uint8_t, 19> clen{};
  for (unsigned i = 0; i < nclen; ++i) {
    auto v = in.take(3);
    if (!v) return std::unexpected(v.error());
    clen[kCodeLengthOrder[i]] = static_cast<uint8_t>(*v);
  }
  Huffman lengths_code;
  if (auto ok = lengths_code.build(clen); !ok) return ok;

  // Both alphabets share one array because a repeat may run from the last literal lengths into the
  // distance lengths.
  std::array<uint8_t, 286 + 32> lengths{};
  unsigned i = 0;
  while (i < nlit + ndist) {
    auto symbol = lengths_code.decode(in);
    if (!symbol) return std::unexpected(symbol.error());
    if (*symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(*symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat = 0;
    // Symbol 16 repeats the previous length 3 to 6 times, 17 stands for 3 to 10 zeros and the
    // remaining symbol, 18, for 11 to 138.
    if (*symbol == 16) {
      if (i == 0) return data_error("repeat with no previous length");
      value = lengths[i - 1];
      auto extra = in.take(2);
      if (!extra) return std::unexpected(extra.error());
      repeat = 3 + *extra;
    } else if (*symbol == 17) {
      auto extra = in.take(3);
      if (!extra) return std::unexpected(extra.error());
      repeat = 3 + *extra;
    } else {
      auto extra = in.take(7);
      if (!extra) return std::unexpected(extra.error());
      repeat = 11 + *extra;
    }
    if (i + repeat > nlit + ndist) return data_error("code lengths overflow");
    while (repeat-- > 0) lengths[i++] = value;
  }
  // Without symbol 256 huffman_block could not reach the end of the block.
  if (lengths[256] == 0) return data_error("no end-of-block code");
  if (auto ok = literals.build(std::span(lengths.data(), nlit)); !ok) return ok;
  return distances.build(std::span(lengths.data() + nlit, ndist));
}

// These constant lengths form complete codes, so build cannot fail and its results are dropped.
void fixed_codes(Huffman& literals, Huffman& distances) {
  std::array<uint8_t, 288> lit{};
  for (unsigned i = 0; i < 144; ++i) lit[i] = 8;
  for (unsigned i = 144; i < 256; ++i) lit[i] = 9;
  for (unsigned i = 256; i < 280; ++i) lit[i] = 7;
  for (unsigned i = 280; i < 288; ++i) lit[i] = 8;
  std::array<uint8_t, 32> dist{};
  dist.fill(5);
  (void)literals.build(lit);
  (void)distances.build(dist);
}

std::expected<void, std::string> huffman_block(BitReader& in, Window& out, const Huffman& literals,
                                               const Huffman& distances) {
  for (;;) {
    // Reserved before the symbol is known, so the room covers a literal as well as the longest
    // match.
    if (auto ok = out.reserve(kMaxMatch); !ok) return ok;
    auto symbol = literals.decode(in);
    if (!symbol) return std::unexpected(symbol.error());
    if (*symbol < 256) {
      out.put(static_cast<uint8_t>(*symbol));
      continue;
    }
    if (*symbol == 256) return {};
    const unsigned code = *symbol - 257;
    // The fixed code also has symbols 286 and 287, which fall past the table.
    if (code >= kLengthBase.size()) return data_error("invalid length code");
    auto extra = in.take(kLengthExtra[code]);
    if (!extra) return std::unexpected(extra.error());
    const size_t length = kLengthBase[code] + *extra;

    auto dsym = distances.decode(in);
    if (!dsym) return std::unexpected(dsym.error());
    if (*dsym >= kDistanceBase.size()) return data_error("invalid distance code");
    auto dextra = in.take(kDistanceExtra[*dsym]);
    if (!dextra) return std::unexpected(dextra.error());
    if (auto ok = out.copy_match(kDistanceBase[*dsym] + *dextra, length); !ok) return ok;
  }
}

}  // namespace

std::expected<void, std::string> decode(const Input& input, const Output& output) {
  BitReader in(input);
  Window out(output);
  Huffman literals;
  Huffman distances;
  Huffman fixed_literals;
  Huffman fixed_distances;
  fixed_codes(fixed_literals, fixed_distances);
  for (bool last = false; !last;) {
    auto header = in.take(3);
    if (!header) return std::unexpected(header.error());
    // The low bit marks the final block and the two above it give the type: header 5 is a final
    // block of type 2, with dynamic codes.
    last = (*header & 1u) != 0;
    switch (*header >> 1) {
      case 0:
        if (auto ok = stored_block(in, out); !ok) return ok;
        break;
      case 1:
        if (auto ok = huffman_block(in, out, fixed_literals, fixed_distances); !ok) return ok;
        break;
      case 2:
        if (auto ok = read_dynamic_codes(in, literals, distances); !ok) return ok;
        if (auto ok = huffman_block(in, out, literals, distances); !ok) return ok;
        break;
      default:
        return data_error("invalid block type");
    }
  }
  return out.flush();
}

}  // namespace corvane::inflate64
