// Writing and listing the records of the language-model usage log.
#include "services/logs/logs_storage.hpp"

#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::logs {
namespace {

// Keeps each usage record as its own JSON file and reads the latest ones back. Adding a record
// stamps it with a time and an id, turns the time stamp into a file name and writes the file form.
// Listing sorts the file names in descending order, parses the files through the `read_json`
// functions and stops at the limit. That early stop relies on names sorting the way the time
// stamps do, so a change to the name format also changes which records a limited listing finds.
constexpr uint64_t kDefaultLimit = 100;
// Files tried for one time stamp before giving up.
constexpr int kMaxNameTries = 1000;

using Reader = json::RecordReader;

// An unsigned count, required or optional.
Reader& usize(Reader& r, std::string_view key, uint64_t& out) {
  // The callback keeps a reference to the caller's member, so the record must outlive the reader.
  // The member is written only after the value has passed `Usize::read_json`.
  return r.custom(key, true, [&out](const json::Ordered& j) -> std::expected<void, std::string> {
    auto v = Usize::read_json(j);
    if (!v) return std::unexpected(v.error());
    out = v->value;
    return {};
  });
}
Reader& usize(Reader& r, std::string_view key, std::optional<uint64_t>& out) {
  // The same check with the key not required: `out` stays empty unless a value passes.
  return r.custom(key, false, [&out](const json::Ordered& j) -> std::expected<void, std::string> {
    auto v = Usize::read_json(j);
    if (!v) return std::unexpected(v.error());
    out = v->value;
    return {};
  });
}

// The record once its reader is done.
template <class T>
std::expected<T, std::string> finish(const Reader& r, const json::Ordered& j, T& value) {
  // The read fills `value` through the references bound while `r` was set up, so callers must pass
  // the very object they bound.
  if (auto ok = r.read(j); !ok) return std::unexpected(ok.error());
  // `value` is a reference, so without the move the record would be copied.
  return std::move(value);
}

// The members an AddLogInput and an LLMLogEntry share, in their order.
template <class R>
Reader& shared_fields(Reader& r, R& rec) {
  // Works for both record types because their members have the same names; a member renamed in one
  // must be renamed in the other.
  r.required("provider", rec.provider).required("model", rec.model);
  r.optional("context", rec.context).optional("usage", rec.usage).optional("cost", rec.cost);
  usize(r, "inputLength", rec.input_length);
  usize(r, "outputLength", rec.output_length);
  return r.optional("error", rec.error);
}

json::Ordered to_json(const LogContext& c) {
  json::Ordered o = json::Ordered::object();
  // An empty optional leaves its key out instead of writing null: a context with only a session id
  // gives `sessionId` and `type`.
  if (c.rule_id) o["ruleId"] = *c.rule_id;
  if (c.session_id) o["sessionId"] = *c.session_id;
  if (c.agent_id) o["agentId"] = *c.agent_id;
  o["type"] = c.type;
  return o;
}

json::Ordered to_json(const LogUsage& u) {
  json::Ordered o = json::Ordered::object();
  o["promptTokens"] = u.prompt_tokens;
  o["completionTokens"] = u.completion_tokens;
  o["totalTokens"] = u.total_tokens;
  return o;
}

json::Ordered to_json(const LogCost& c) {
  json::Ordered o = json::Ordered::object();
  o["costPerInputToken"] = c.cost_per_input_token;
  o["costPerOutputToken"] = c.cost_per_output_token;
  o["totalCostUsd"] = c.total_cost_usd;
  // Tests presence, not the value, so an explicit false is still written and stays distinct from
  // an absent flag.
  if (c.estimated) o["estimated"] = *c.estimated;
  return o;
}

// "2025-03-01T09:15:27.123+00:00" gives "2025-03-01T09-15-27-123+00-00".
std::string file_stem(const std::string& timestamp) {
  // Works on a copy: the record itself keeps the time stamp with its colons and dot.
  std::string stem = timestamp;
  std::replace(stem.begin(), stem.end(), ':', '-');
  std::replace(stem.begin(), stem.end(), '.', '-');
  return stem;
}

// The file names tried for one time stamp: the stem's own, then
// "<stem>_001.json", "<stem>_002.json" and so on, which sort after it, so a
// listing still puts the later record first.
std::string file_name(const std::string& stem, int n) {
  // '.' sorts before '_' in ASCII, which puts the bare stem ahead of its numbered names. Padding
  // to three digits keeps 2 before 10 as text: "_002" sorts before "_010".
  return n == 0 ? fmt::format("{}.json", stem) : fmt::format("{}_{:03}.json", stem, n);
}

}  // namespace

std::expected<Usize, std::string> Usize::read_json(const json::Ordered& j) {
  // Tested first so that counts above the int64_t range, such as 18446744073709551615, are not
  // read through the signed branch.
  if (j.is_number_unsigned()) return Usize{j.get<uint64_t>()};
  if (j.is_number_integer()) {
    const auto v = j.get<int64_t>();
    // -1 is an integer with a bad value, while 1.5 or "3" is of the wrong type and gets the other
    // error below.
    if (v < 0) return std::unexpected(json::invalid_value(json::describe(j), "usize"));
    return Usize{static_cast<uint64_t>(v)};
  }
  return std::unexpected(json::invalid_type(json::describe(j), "usize"));
}

std::expected<LogContext, std::string> LogContext::read_json(const json::Ordered& j) {
  LogContext c;
  Reader r("LogContext");
  r.optional("ruleId", c.rule_id)
      .optional("sessionId", c.session_id)
      .optional("agentId", c.agent_id)
      .required("type", c.type);
  return finish(r, j, c);
}

std::expected<LogUsage, std::string> LogUsage::read_json(const json::Ordered& j) {
  LogUsage u;
  Reader r("LogUsage");
  usize(r, "promptTokens", u.prompt_tokens);
  usize(r, "completionTokens", u.completion_tokens);
  // The total is taken as given and not compared with the sum of the other two counts.
  usize(r, "totalTokens", u.total_tokens);
  return finish(r, j, u);
}

std::expected<LogCost, std::string> LogCost::read_json(const json::Ordered& j) {
  LogCost c;
  Reader r("LogCost");
  r.required("costPerInputToken", c.cost_per_input_token)
      .required("costPerOutputToken", c.cost_per_output_token)
      .required("totalCostUsd", c.total_cost_usd)
      .optional("estimated", c.estimated);
  return finish(r, j, c);
}

std::expected<AddLogInput, std::string> AddLogInput::read_json(const json::Ordered& j) {
  AddLogInput in;
  Reader r("AddLogInput");
  shared_fields(r, in);
  return finish(r, j, in);
}

std::expected<LLMLogEntry, std::string> LLMLogEntry::read_json(const json::Ordered& j) {
  LLMLogEntry e;
  Reader r("LLMLogEntry");
  // Both are plain strings with no check of their format. A file lacking either one fails here and
  // is passed over by `list_logs`.
  r.required("id", e.id).required("timestamp", e.timestamp);
  shared_fields(r, e);
  return finish(r, j, e);
}

json::Ordered to_file_json(const LLMLogEntry& e) {
  json::Ordered o = json::Ordered::object();
  o["id"] = e.id;
  o["timestamp"] = e.timestamp;
  o["provider"] = e.provider;
  o["model"] = e.model;
  if (e.context) o["context"] = to_json(*e.context);
  if (e.usage) o["usage"] = to_json(*e.usage);
  if (e.cost) o["cost"] = to_json(*e.cost);
  if (e.input_length) o["inputLength"] = *e.input_length;
  if (e.output_length) o["outputLength"] = *e.output_length;
  if (e.error) o["error"] = *e.error;
  return o;
}

json::Value to_reply_json(const LLMLogEntry& entry) {
  // Built from the file form, so both forms leave out the same absent members.
  return json::to_value(to_file_json(entry));
}

// Only composes the path; the folder is created by `ensure_dir`, which `add_log` and `list_logs`
// call before they touch it.
LogsStorage::LogsStorage(const std::filesystem::path& storage_root, Now now)
    : dir_(storage_root / "logs"), now_(std::move(now)) {}

std::expected<void, std::string> LogsStorage::ensure_dir() const {
  return files::create_dirs(dir_);
}

std::expected<LLMLogEntry, std::string> LogsStorage::add_log(AddLogInput input) const {
  if (auto made = ensure_dir(); !made) return std::unexpected(made.error());
  LLMLogEntry e;
  // The clock is read once, so the time stamp in the record and the one in the file name agree.
  e.timestamp = time::rfc3339(now_());
  e.id = uuid_v4();
  e.provider = std::move(input.provider);
  e.model = std::move(input.model);
  e.context = std::move(input.context);
  e.usage = input.usage;
  e.cost = input.cost;
  e.input_length = input.input_length;
  e.output_length = input.output_length;
  e.error = std::move(input.error);
  const std::string stem = file_stem(e.timestamp);
  // The callback turns the number of the try into a name: 0 gives the bare stem, 1 gives "_001".
  if (auto w = files::write_new(
          dir_, [&stem](int n) { return file_name(stem, n); }, kMaxNameTries,
          json::dump_pretty(to_file_json(e)));
      !w) {
    return std::unexpected(w.error());
  }
  return e;
}

std::expected<std::vector<LLMLogEntry>, std::string> LogsStorage::list_logs(
    std::optional<uint64_t> limit) const {
  const uint64_t max = limit.value_or(kDefaultLimit);
  if (auto made = ensure_dir(); !made) return std::unexpected(made.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  // A folder that cannot be opened gives an empty list, while a failure partway through the
  // listing is an error.
  if (ec) return std::vector<LLMLogEntry>{};
  std::vector<std::filesystem::path> paths;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error_text(ec.value()));
    // The entry's own type: links are not followed.
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !std::filesystem::is_regular_file(status)) continue;
    const std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name) || !name.ends_with(".json")) continue;
    paths.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop ends without reaching
  // its own check and the error has to be picked up here.
  if (ec) return std::unexpected(os_error_text(ec.value()));
  // Descending names put the newest files first, so only as many files are read as the limit
  // needs.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return a.filename().native() > b.filename().native();
  });
  std::vector<LLMLogEntry> out;
  for (const auto& path : paths) {
    // Counts parsed records, not files, so a file that does not read uses up no place. A limit of
    // 0 stops before the first read.
    if (out.size() >= max) break;
    auto text = files::read(path);
    if (!text || !text::is_valid_utf8(*text)) continue;
    auto doc = json::parse_document(*text);
    if (!doc) continue;
    auto entry = LLMLogEntry::read_json(*doc);
    if (!entry) continue;
    out.push_back(std::move(*entry));
  }
  // Orders by the time stamps inside the files, which need not match the names. Being stable, it
  // keeps the name order for equal time stamps, so "_001" stays ahead of the bare stem.
  std::stable_sort(out.begin(), out.end(), [](const LLMLogEntry& a, const LLMLogEntry& b) {
    return a.timestamp > b.timestamp;
  });
  if (out.size() > max) out.resize(static_cast<size_t>(max));
  return out;
}

}  // namespace corvane::logs
