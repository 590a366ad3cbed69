#pragma once

// A sandbox for model and tool runs: the store sandbox with a loopback
// catalog, fake tools (shell scripts that log their working folder and
// arguments) installed through install records, and an application handle
// that records the run's events.

#include "common/app_handle.hpp"
#include "common/env.hpp"
#include "common/files.hpp"
#include "services/models/store_fixture.hpp"

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {

// Keeps every "model:run-progress" event.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mutex_);
    if (name == "model:run-progress") events_.push_back(std::move(payload));
  }
  std::vector<json::Value> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "type: message" per event.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      out.push_back(e["type"].get<std::string>() + ": " + e["message"].get<std::string>());
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<json::Value> events_;
};

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(files::read(path).value_or(""));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class RunSandbox : public StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    fs::create_directories(tmp() / "t");
    fs::create_directories(tmp() / "logs");
    env::set("TMPDIR", (tmp() / "t").string());
  }

  // A program that writes its working folder and arguments, one a line, to
  // `log`, then runs `body`.
  fs::path write_script(const fs::path& path, const fs::path& log, const std::string& body) {
    return write_file(
        path, "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + log.string() + "'\n" + body, true);
  }

  // Installs the catalog tool `id` as a logging script whose log is
  // `log(id)`; answers the program's path.
  fs::path install_tool(const std::string& id, const std::string& body = "") {
    const fs::path program = write_script(tmp() / "programs" / id, log(id), body);
    write_record("tools", id + ".json", id, program.string());
    return program;
  }

  // Installs a model whose file is `<tmp>/models/<id>.bin`.
  fs::path install_model(const std::string& id, const std::string& file = "") {
    const fs::path model = write_file(tmp() / "models" / (file.empty() ? id + ".bin" : file), "m");
    write_record("models", id + ".json", id, model.string());
    return model;
  }

  fs::path log(const std::string& id) const { return tmp() / "logs" / (id + ".args"); }
  // The working folder and arguments the tool `id` was last started with.
  std::vector<std::string> started(const std::string& id) const { return read_lines(log(id)); }

  // A converter that copies its input into its last argument.
  void install_converter(const std::string& id = "conv") {
    install_tool(id, "for a; do last=$a; done\ncp \"$3\" \"$last\"\n");
  }

  // Serves these catalog entries.
  void serve(std::initializer_list<json::Value> entries) {
    json::Value list = json::Value::array();
    for (const auto& e : entries) list.push_back(e);
    catalog_.set(list);
  }

  // Files left in the temporary folder.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp() / "t")) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  LoopbackCatalog catalog_;
  RecordingApp app_;
};

}  // namespace corvane::test
