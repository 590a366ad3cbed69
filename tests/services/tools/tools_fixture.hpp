#pragma once

// A sandbox for the agent tools: the model store sandbox (temporary home,
// tool folders, loopback catalog), a temporary folder for scripts, and an
// event sink that records what a live run sends.

#include "common/app_handle.hpp"
#include "common/env.hpp"
#include "services/models/store_fixture.hpp"
#include "services/tools/child_run.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::test {

class CliOutputRecorder : public AppHandle {
 public:
  struct Event {
    std::string name;
    json::Value payload;
  };
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The chunks of one stream, joined, checking each event on the way.
  std::string joined(const std::string& stream, const std::string& run_id) {
    std::string out;
    for (const auto& e : events()) {
      EXPECT_EQ(e.name, "tool:cli-output");
      if (e.payload.at("stream") != stream) continue;
      EXPECT_EQ(e.payload.at("runId"), run_id);
      const auto& chunk = e.payload.at("chunk").get_ref<const std::string&>();
      EXPECT_TRUE(!chunk.empty() && chunk.size() <= 4096) << chunk.size();
      out += chunk;
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

class ToolsSandbox : public StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    fs::create_directories(temp());
    env::set("TMPDIR", temp().string());
    // git looks for no repository above the test's folder (the clone's own).
    env::set("GIT_CEILING_DIRECTORIES", tmp().string());
  }

  // TMPDIR of the runs.
  fs::path temp() const { return tmp() / "temp"; }
  fs::path script_folder() const { return temp() / "corvane-python-exec"; }
  // The private temporary folders of runs nobody approved still there.
  std::vector<fs::path> run_folders_left() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp())) {
      if (entry.path().filename().string().starts_with("corvane-run-")) out.push_back(entry.path());
    }
    return out;
  }
  // The project's storage root.
  fs::path storage() const { return tmp() / "project/.corvane"; }

  tools::LiveOutput live(const std::string& run_id) { return {&app_, run_id}; }

  LoopbackCatalog catalog_;
  CliOutputRecorder app_;
};

}  // namespace corvane::test
