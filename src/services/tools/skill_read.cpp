// Fetching a skill's guidance from the chat server.
#include "services/tools/skill_read.hpp"

#include "common/http.hpp"
#include "common/json_reader.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace corvane::tools::skill_read {

namespace {

// Guards `default_base`. The getter returns a copy made under the lock, so a later replacement
// does not touch a base already in use.
std::mutex base_mutex;
std::string default_base = "http://localhost:3456";

// How the HTTP client reports a success body that is not the JSON expected.
constexpr std::string_view kDecodeError = "error decoding response body";

}  // namespace

std::expected<SkillReadInput, std::string> SkillReadInput::read(const json::Value& input) {
  SkillReadInput in;
  auto ok = json::RecordReader("SkillReadInput").required("skill_path", in.skill_path).read(input);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

std::string default_chat_server_base() {
  std::lock_guard lock(base_mutex);
  return default_base;
}

void set_default_chat_server_base(std::string base) {
  std::lock_guard lock(base_mutex);
  default_base = std::move(base);
}

std::expected<std::string, std::string> run(const json::Value& input,
                                            const std::optional<std::string>& chat_server_base) {
  auto in = SkillReadInput::read(input);
  if (!in) return std::unexpected(in.error());
  // Trimmed before the test, so a path of blanks is refused before a request is made, and the
  // server gets the path without outer blanks.
  const std::string path(text::trim(in->skill_path));
  if (path.empty()) return std::unexpected("skill_path is required");

  std::string base;
  if (chat_server_base && !text::trim(*chat_server_base).empty()) {
    base = text::trim(*chat_server_base);
  } else {
    base = default_chat_server_base();
  }
  while (base.ends_with('/')) base.pop_back();

  http::Request request{
      .method = "POST",
      .url = fmt::format("{}/chat/read-skill", base),
      .headers = {{"content-type", "application/json"}},
      .body = json::dump_compact(json::Value{{"skill_path", path}}),
  };
  // Tells a request that got no answer from one that broke off after the response had begun;
  // `status` means something only once this is true.
  bool head = false;
  long status = 0;
  std::string body;
  http::StreamHandlers handlers{
      .on_response =
          [&](long code, const http::Headers&) {
            status = code;
            return head = true;
          },
      .sink =
          [&body](std::string_view chunk) {
            body.append(chunk);
            return true;
          },
  };
  // A client of its own with default settings: the guidance may take long.
  auto response = http::Client().stream(request, handlers);
  // Only a failure before the response head is reported with the client's own message. After that
  // the status picks the error.
  if (!response && !head) {
    return std::unexpected(fmt::format("skill_read request failed: {}", response.error().message));
  }
  const bool body_read = response.has_value();
  if (status >= 200 && status <= 299) {
    // A partial body is never parsed, even if what arrived happens to be valid JSON.
    if (!body_read) return std::unexpected(std::string(kDecodeError));
    auto value = json::parse_value(body);
    if (!value) return std::unexpected(fmt::format("{}: {}", kDecodeError, value.error()));
    if (value->is_object()) {
      auto it = value->find("content");
      // An empty `content` string is a valid answer; a missing one or one of another type falls
      // through to the error below.
      if (it != value->end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected("invalid read-skill response");
  }
  // A body that broke off counts as empty.
  if (!body_read) return std::unexpected("read-skill request failed");

  // The sink collected the body outside the response, so it is put back for text() to work on.
  response->body = std::move(body);
  const std::string text = response->text();
  // The most specific error wins: a body {"error": "no such skill"} yields `no such skill`,
  // another non-empty body is passed on whole, and an empty one gets the fixed text at the end.
  if (auto value = json::parse_value(text); value && value->is_object()) {
    auto it = value->find("error");
    if (it != value->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return std::unexpected(it->get<std::string>());
    }
  }
  if (!text.empty()) return std::unexpected(text);
  return std::unexpected("read-skill request failed");
}

}  // namespace corvane::tools::skill_read
