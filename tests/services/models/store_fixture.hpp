#pragma once

// A sandbox for the model store and tool detection: a temporary home folder,
// three temporary "fixed" tool folders, a login shell that finds nothing, and
// a loopback catalog service whose catalog the test sets.

#include "common/env.hpp"
#include "common/json.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::test {

namespace fs = std::filesystem;

// Writes `content` to `path` (creating its folder), optionally executable.
inline fs::path write_file(const fs::path& path, const std::string& content,
                           bool executable = false) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) ::chmod(path.c_str(), 0755);
  return path;
}

// A tiny program that prints its own name.
inline fs::path write_tool(const fs::path& path) {
  return write_file(path, "#!/bin/sh\necho \"$0\"\n", true);
}

// One catalog element with every required field.
inline json::Value catalog_entry(const std::string& model_id, json::Value executor = nullptr,
                                 json::Value quants = json::Value::array(),
                                 const std::string& kind = "tool") {
  return {{"modelId", model_id},
          {"modelName", model_id},
          {"kind", kind},
          {"category", "audio"},
          {"developer", "dev"},
          {"description", "desc"},
          {"hfRepo", ""},
          {"license", "MIT"},
          {"minRamGb", 1},
          {"recommendedRamGb", 2},
          {"appleSiliconOptimized", false},
          {"executor", std::move(executor)},
          {"quants", std::move(quants)}};
}

// Serves GET /api/catalog on the loopback interface and points the catalog
// client at it.
class LoopbackCatalog {
 public:
  LoopbackCatalog() {
    server_.Get("/api/catalog", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    env::set("CATALOG_API_BASE_URL", base_url());
  }
  ~LoopbackCatalog() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackCatalog(const LoopbackCatalog&) = delete;
  LoopbackCatalog& operator=(const LoopbackCatalog&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(const json::Value& entries, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = json::dump_compact(entries);
    status_ = status;
  }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string body_ = "[]";
  int status_ = 200;
  std::atomic<int> requests_{0};
};

class StoreSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("HOME", home().string());
    env::set("XDG_DATA_HOME", "");
    for (const char* name : {"dir1", "dir2", "dir3"}) fs::create_directories(tmp_.path() / name);
    models::set_tool_search_settings(
        {{fixed(0).string(), fixed(1).string(), fixed(2).string()},
         write_file(tmp_.path() / "no-shell", "#!/bin/sh\nexit 1\n", true).string()});
  }
  void TearDown() override {
    models::set_tool_search_settings({});
    models::testing::set_user_database_enabled(true);
    env::reset_for_tests();
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path fixed(int i) const { return tmp_.path() / ("dir" + std::to_string(i + 1)); }
  fs::path store() const { return home() / ".local/share/corvane"; }
  fs::path pip_root() const { return home() / ".corvane/bin"; }
  const fs::path& tmp() const { return tmp_.path(); }

  // Uses the real login shell with `dir` put first on its search path by the
  // temporary home's profile.
  void use_login_shell_with(const fs::path& dir) {
    write_file(home() / ".bash_profile", "export PATH='" + dir.string() + "':\"$PATH\"\n");
    auto settings = models::tool_search_settings();
    settings.login_shell = "/bin/bash";
    models::set_tool_search_settings(settings);
  }

  // Writes an install record for `model_id` into a category folder.
  fs::path write_record(const std::string& area, const std::string& file,
                        const std::string& model_id, const std::string& path,
                        std::optional<std::string> quant_id = std::nullopt) {
    models::InstalledModelMeta meta{model_id, "f", "audio", quant_id, "2024-01-01T00:00:00Z", path};
    return write_file(store() / area / "audio" / file, models::write_install_meta(meta));
  }

 private:
  TempDir tmp_;
};

}  // namespace corvane::test
