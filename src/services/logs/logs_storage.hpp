// The language-model usage log.
#pragma once

// The language-model usage log: one JSON file per model call in
// `<storage root>/logs`, named after the record's time stamp.

#include "common/json.hpp"
#include "common/time.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::logs {

// An unsigned count read as the reader's "usize": a JSON integer from 0 up.
struct Usize {
  uint64_t value = 0;
  static std::expected<Usize, std::string> read_json(const json::Ordered& j);
};

// Why a model was called.
struct LogContext {
  std::optional<std::string> rule_id;
  std::optional<std::string> session_id;
  std::optional<std::string> agent_id;
  std::string type;  // e.g. "model_run"
  static std::expected<LogContext, std::string> read_json(const json::Ordered& j);
};

struct LogUsage {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint64_t total_tokens = 0;
  static std::expected<LogUsage, std::string> read_json(const json::Ordered& j);
};

struct LogCost {
  double cost_per_input_token = 0;
  double cost_per_output_token = 0;
  double total_cost_usd = 0;
  std::optional<bool> estimated;
  static std::expected<LogCost, std::string> read_json(const json::Ordered& j);
};

// What a caller gives for one new record.
struct AddLogInput {
  std::string provider;
  std::string model;
  std::optional<LogContext> context;
  std::optional<LogUsage> usage;
  std::optional<LogCost> cost;
  std::optional<uint64_t> input_length;
  std::optional<uint64_t> output_length;
  std::optional<std::string> error;
  static std::expected<AddLogInput, std::string> read_json(const json::Ordered& j);
};

// One stored record: the input with the id and time stamp the store gave it.
struct LLMLogEntry {
  std::string id;
  std::string timestamp;
  std::string provider;
  std::string model;
  std::optional<LogContext> context;
  std::optional<LogUsage> usage;
  std::optional<LogCost> cost;
  std::optional<uint64_t> input_length;
  std::optional<uint64_t> output_length;
  std::optional<std::string> error;
  static std::expected<LLMLogEntry, std::string> read_json(const json::Ordered& j);
};

// Keys in declared order, absent members left out: the file form.
json::Ordered to_file_json(const LLMLogEntry& entry);
// The same members with the keys of every object in ascending order.
json::Value to_reply_json(const LLMLogEntry& entry);

class LogsStorage {
 public:
  using Now = std::function<time::Clock::time_point()>;

  // `now` gives the time records are stamped with.
  explicit LogsStorage(const std::filesystem::path& storage_root, Now now = &time::Clock::now);

  const std::filesystem::path& dir() const { return dir_; }

  // Creates the logs folder with its missing parents.
  std::expected<void, std::string> ensure_dir() const;

  // Stamps the input with a new id and the current time and writes it to a new
  // file, whole or not at all, even when the process dies midway. Two records
  // with the same time stamp never share a file: the second gets a numbered
  // name that sorts after the first.
  std::expected<LLMLogEntry, std::string> add_log(AddLogInput input) const;

  // Up to `limit` (default 100) records, newest first. Files that do not read
  // are passed over.
  std::expected<std::vector<LLMLogEntry>, std::string> list_logs(
      std::optional<uint64_t> limit) const;

 private:
  std::filesystem::path dir_;
  Now now_;
};

}  // namespace corvane::logs
