// Decoding Deflate64, the zip method zlib does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::inflate64 {

// Decoder of Deflate64 ("enhanced deflate", zip compression method 9), which
// zlib does not read. The format is deflate with a 64 KiB window, length code
// 285 carrying 16 extra bits (lengths 3 to 65538) and the two distance codes
// 30 and 31 (distances up to 65536).

// Fills the buffer with up to its size of compressed bytes; answers how many,
// 0 at the end of the input.
using Input = std::function<std::expected<size_t, std::string>(std::span<uint8_t>)>;
// Receives the decoded bytes in order; an error stops the decoding.
using Output = std::function<std::expected<void, std::string>(std::string_view)>;

// Decodes one raw stream up to its final block. Input left after the final
// block is not read further. Errors name what is wrong with the data.
std::expected<void, std::string> decode(const Input& input, const Output& output);

}  // namespace corvane::inflate64
