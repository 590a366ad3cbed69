// Checking for updates, downloading and verifying them, installing them.
#pragma once

#include "common/http.hpp"
#include "common/minisign.hpp"
#include "services/updates/feed.hpp"
#include "services/updates/program_file.hpp"
#include "services/updates/settings.hpp"
#include "services/updates/version.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::updates {

// The largest package downloaded.
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;
// The largest feed document read.
inline constexpr uint64_t kMaxFeedBytes = 1ull << 20;
// A check without a time-out of its own ends after this long.
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{60'000};

// An update the feed offers for this platform.
struct Update {
  std::string version;          // the offered version, without leading "v"s
  std::string current_version;  // the running program's
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// What a download reports while it runs, on the downloading thread.
struct DownloadEvents {
  // Once the server has answered: the package's length when it said it.
  std::function<void(std::optional<uint64_t> total)> started;
  // Once per received chunk.
  std::function<void(size_t chunk)> chunk;
  // Once every byte is in, before the signature is checked.
  std::function<void()> finished;
};

// Package bytes that verified against their update's signature. Only the
// updater makes them, so nothing unverified can reach an install.
class VerifiedPackage {
 public:
  std::string_view bytes() const { return bytes_; }

 private:
  friend class Updater;
  explicit VerifiedPackage(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

struct UpdaterOptions {
  uint64_t max_package_bytes = kMaxPackageBytes;
  http::Client client = http::Client(http::ClientOptions{
      .connect_timeout = std::chrono::seconds(30),
      .low_speed = http::LowSpeedLimit{.bytes_per_second = 1, .window = std::chrono::seconds(60)}});
};

// Checks the feed, downloads and verifies packages and installs them. Safe
// to use from several threads; one install runs at a time.
class Updater {
 public:
  Updater(Settings settings, Version current, std::string platform,
          std::unique_ptr<PackageInstaller> installer, UpdaterOptions options = {});

  // Asks the feed (GET, with "Accept: application/json" unless `headers` name
  // an Accept header). Nothing when no newer version than the running one (or
  // the one installed since) is offered; 204 means none either.
  std::expected<std::optional<Update>, std::string> check(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt,
      const http::Headers& headers = {});

  // Fetches the package and gives its bytes once they verify against the
  // update's signature with the configured key. Nothing is written.
  std::expected<VerifiedPackage, std::string> download(const Update& update,
                                                       const DownloadEvents& events = {});

  // Installs a package; later checks then compare with its version.
  std::expected<void, std::string> install(const Update& update, const VerifiedPackage& package);

 private:
  Version newest_known() const;

  Settings settings_;
  Version running_;
  std::string platform_;
  std::unique_ptr<PackageInstaller> installer_;
  UpdaterOptions options_;
  mutable std::mutex mutex_;  // guards installed_
  std::optional<Version> installed_;
  std::mutex install_mutex_;  // one install at a time
};

}  // namespace corvane::updates
