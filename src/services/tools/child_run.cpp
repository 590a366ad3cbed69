#include "services/tools/child_run.hpp"

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace corvane::tools {

namespace {

// The index of the first byte at or after `i` that a JSON string cannot hold
// as it is (a control character, '"' or '\\') or that is not ASCII, eight
// bytes at a time; the size when there is none.
size_t next_special(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  // Some byte of `w` is below `n` (n at most 0x80).
  const auto any_below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighBits; };
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (((w & kHighBits) | any_below(w, 0x20) | any_below(w ^ (kOnes * '"'), 1) |
         any_below(w ^ (kOnes * '\\'), 1)) != 0) {
      break;
    }
    i += 8;
  }
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++i;
  }
  return i;
}

// Length of the UTF-8 sequence that `lead` starts; 0 when no sequence starts so.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// JSON strings are written as the JSON library writes them: the quote, the
// backslash and control characters escaped (the short forms where JSON has
// them), nothing else.
size_t escape_length(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return 6;
  }
}

size_t write_escape(char* to, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '"':
    case '\\':
      letter = static_cast<char>(c);
      break;
    case '\b':
      letter = 'b';
      break;
    case '\f':
      letter = 'f';
      break;
    case '\n':
      letter = 'n';
      break;
    case '\r':
      letter = 'r';
      break;
    case '\t':
      letter = 't';
      break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char six[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(to, six, sizeof six);
      return sizeof six;
    }
  }
  to[0] = '\\';
  to[1] = letter;
  return 2;
}

// How many bytes escaping adds to `s`; nothing when `s` is not valid UTF-8.
std::optional<size_t> escape_growth(std::string_view s) {
  size_t growth = 0;
  size_t i = 0;
  while ((i = next_special(s, i)) < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      growth += escape_length(c) - 1;
      ++i;
      continue;
    }
    const size_t len = sequence_length(c);
    if (len == 0 || i + len > s.size() || !text::is_valid_utf8(s.substr(i, len))) {
      return std::nullopt;
    }
    i += len;
  }
  return growth;
}

// Writes `from` (valid UTF-8) escaped to `to`; answers the length written.
// `to` may lie in `from`'s own buffer, at most `escape_growth(from)` bytes
// before it: each escape then only overwrites bytes already read.
size_t write_escaped(char* to, std::string_view from) {
  size_t w = 0;
  size_t r = 0;
  while (true) {
    const size_t next = next_special(from, r);
    std::memmove(to + w, from.data() + r, next - r);
    w += next - r;
    if (next == from.size()) return w;
    const auto c = static_cast<unsigned char>(from[next]);
    r = next + 1;
    if (c >= 0x80) {
      to[w++] = static_cast<char>(c);
    } else {
      w += write_escape(to + w, c);
    }
  }
}

// Appends `s` as a JSON string; false, with nothing appended, when `s` is not
// valid UTF-8.
bool append_json_string(std::string& out, std::string_view s) {
  const auto growth = escape_growth(s);
  if (!growth) return false;
  const size_t at = out.size();
  out.resize(at + s.size() + *growth + 2);
  out[at] = '"';
  write_escaped(out.data() + at + 1, s);
  out.back() = '"';
  return true;
}

// `head`, then `text[start, start + size)` escaped as the body of a JSON
// string that grows by `growth`, then `tail`, written in `text`'s own buffer:
// a large output becomes the result without a second copy of it in memory.
std::string into_json_text(std::string text, size_t start, size_t size, size_t growth,
                           std::string_view head, std::string_view tail) {
  const size_t total = head.size() + size + growth + tail.size();
  if (text.size() < total) text.resize(total);
  char* p = text.data();
  // The body waits just far enough to the right for its escapes.
  const size_t body = head.size() + growth;
  std::memmove(p + body, p + start, size);
  std::memcpy(p, head.data(), head.size());
  const size_t written = write_escaped(p + head.size(), std::string_view(p + body, size));
  std::memcpy(p + head.size() + written, tail.data(), tail.size());
  text.resize(total);
  return text;
}

// Appends a chunk to an output. The output grows as a string does, doubling,
// with some room to spare for the result text, which is written in the
// output's own buffer (see `tool_result_text`): its head and tail, and the
// escapes of about one line break in 64 bytes.
void keep(std::string& output, std::string_view chunk) {
  const size_t needed = output.size() + chunk.size();
  if (needed > output.capacity()) {
    output.reserve(std::max(2 * output.capacity(), needed) + needed / 64 + 64);
  }
  output.append(chunk);
}

// The event for one chunk, built without copying the chunk: keys in their
// sorted order, each placed at the end.
json::Value output_event(std::string chunk, const std::string& run_id, std::string_view stream) {
  json::Value payload = json::Value::object();
  auto& fields = payload.get_ref<json::Value::object_t&>();
  fields.emplace_hint(fields.end(), "chunk", std::move(chunk));
  fields.emplace_hint(fields.end(), "runId", run_id);
  fields.emplace_hint(fields.end(), "stream", stream);
  return payload;
}

}  // namespace

std::map<std::string, std::string> child_environment() {
  auto env = env::snapshot();
  env["PATH"] = models::path_with_corvane_bin_prepended();
  return env;
}

std::expected<ChildOutput, ChildFailure> run_child(process::Options options,
                                                   const std::optional<LiveOutput>& live) {
  using Stage = ChildFailure::Stage;
  if (!options.env) options.env = child_environment();
  options.collect = !live;
  auto child = process::spawn(options);
  if (!child) return std::unexpected(ChildFailure{Stage::kStart, std::move(child.error())});

  if (!live) {
    auto result = child->wait();
    if (!result) return std::unexpected(ChildFailure{Stage::kWait, std::move(result.error())});
    return ChildOutput{result->exit_code, text::lossy_utf8(result->stdout_bytes),
                       text::lossy_utf8(result->stderr_bytes)};
  }

  // Each chunk is copied once, into the output it belongs to, and then moved
  // into its event.
  ChildOutput output;
  auto sink = [&](process::Stream stream, std::string chunk) {
    const bool is_stdout = stream == process::Stream::Stdout;
    keep(is_stdout ? output.stdout_text : output.stderr_text, chunk);
    live->app->emit(kCliOutputEvent,
                    output_event(std::move(chunk), live->run_id, is_stdout ? "stdout" : "stderr"));
  };
  auto result = child->wait(sink);
  if (!result) return std::unexpected(ChildFailure{Stage::kWait, std::move(result.error())});
  output.exit_code = result->exit_code;
  return output;
}

std::string tool_result_text(ChildOutput output) {
  const bool has_stderr = !output.stderr_text.empty();
  const std::string_view out = text::trim(output.stdout_text);
  const std::string_view err = text::trim(output.stderr_text);

  std::string head = fmt::format(R"({{"exit_code":{})", output.exit_code);
  bool valid = true;
  if (has_stderr) {
    head += R"(,"stderr":)";
    valid = append_json_string(head, err);
  }
  head += R"(,"stdout":")";
  if (const auto growth = valid ? escape_growth(out) : std::nullopt) {
    const auto start = static_cast<size_t>(out.data() - output.stdout_text.data());
    return into_json_text(std::move(output.stdout_text), start, out.size(), *growth, head, "\"}");
  }

  // Text that is not UTF-8 gets the JSON library's replacement characters.
  json::Value value{{"exit_code", output.exit_code}, {"stdout", out}};
  if (has_stderr) value["stderr"] = err;
  return json::dump_compact(value);
}

}  // namespace corvane::tools
