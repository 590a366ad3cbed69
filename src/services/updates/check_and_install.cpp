// Checking the feed, downloading and verifying packages, installing them.
#include "services/updates/check_and_install.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace corvane::updates {

namespace {

// The first header of that name decides. No result means the length is unknown, not that the body
// is empty.
std::optional<uint64_t> content_length(const http::Headers& headers) {
  for (const auto& h : headers) {
    if (!text::ascii_iequals(h.name, "content-length")) continue;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
    // The number must fill the whole value: `12x` stops early and a number beyond 64 bits sets an
    // error, and both count as unknown.
    if (ec == std::errc() && end == h.value.data() + h.value.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string status_text(long status) {
  return fmt::format("{} {}", status, http::reason_phrase(status));
}

// Whole multiples of 1048576 are shown in MiB, others to the byte, so no limit is rounded: 3145728
// gives `3 MiB` and 1500000 gives `1500000 bytes`.
std::string size_text(uint64_t bytes) {
  return bytes % (1ull << 20) == 0 ? fmt::format("{} MiB", bytes >> 20)
                                   : fmt::format("{} bytes", bytes);
}

}  // namespace

Updater::Updater(Settings settings, Version current, std::string platform,
                 std::unique_ptr<PackageInstaller> installer, UpdaterOptions options)
    : settings_(std::move(settings)),
      running_(std::move(current)),
      platform_(std::move(platform)),
      installer_(std::move(installer)),
      options_(std::move(options)) {}

// After an install this process still runs the old version. Counting the installed one keeps the
// next check from measuring the feed against the old version and offering the same update again.
Version Updater::newest_known() const {
  std::lock_guard lock(mutex_);
  return installed_ && compare(*installed_, running_) > 0 ? *installed_ : running_;
}

std::expected<std::optional<Update>, std::string> Updater::check(
    std::optional<std::chrono::milliseconds> timeout, const http::Headers& headers) {
  if (auto ok = check_fetch_url(settings_.endpoint); !ok) return std::unexpected(ok.error());
  http::Request request;
  request.url = settings_.endpoint;
  request.headers = headers;
  // An Accept header from the caller wins, in whatever case it is written; the default is added
  // only when there is none.
  if (std::none_of(headers.begin(), headers.end(),
                   [](const http::Header& h) { return text::ascii_iequals(h.name, "accept"); })) {
    request.headers.push_back({"Accept", "application/json"});
  }
  request.timeout = timeout.value_or(kDefaultCheckTimeout);

  std::string body;
  bool too_large = false;
  http::StreamHandlers handlers;
  handlers.sink = [&](std::string_view chunk) {
    // Tested before appending, so the body never grows past the limit. Returning false stops the
    // transfer, and the flag keeps the reason.
    if (body.size() + chunk.size() > kMaxFeedBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto response = options_.client.stream(request, handlers);
  // Looked at before the response, so that the size is named as the cause even if the stopped
  // transfer comes back as an error.
  if (too_large) {
    return std::unexpected(
        fmt::format("the update feed is larger than {}", size_text(kMaxFeedBytes)));
  }
  if (!response) {
    return std::unexpected(
        fmt::format("checking for updates failed: {}", response.error().message));
  }
  // The URL the response reports is held to the same rule as the endpoint, before its status or
  // body is used.
  if (auto ok = check_fetch_url(response->url); !ok) {
    return std::unexpected(fmt::format("checking for updates failed: {}", ok.error()));
  }
  // 204 means there is no update. It has to be caught before the range test, which would let it
  // through to read_feed with no feed to read.
  if (response->status == 204) return std::nullopt;
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        fmt::format("the update feed answered {}", status_text(response->status)));
  }
  const Version newest = newest_known();
  auto offer = read_feed(body, newest, platform_);
  if (!offer) return std::unexpected(offer.error());
  // The outer result tells whether the feed could be read, the inner one whether it offers
  // anything.
  if (!*offer) return std::nullopt;
  Update update;
  update.version = std::move((*offer)->version);
  update.current_version = to_string(running_);
  update.notes = std::move((*offer)->notes);
  update.pub_date = std::move((*offer)->pub_date);
  update.url = std::move((*offer)->url);
  update.signature = std::move((*offer)->signature);
  return update;
}

std::expected<VerifiedPackage, std::string> Updater::download(const Update& update,
                                                              const DownloadEvents& events) {
  // A signature that cannot even be read fails before anything is fetched.
  auto signature_file = minisign::decode_base64(update.signature);
  if (!signature_file) {
    return std::unexpected(
        fmt::format("the update's signature is not base64 text: {}", signature_file.error()));
  }
  // Parsed ahead of the transfer but used only after it, in the verification at the end.
  auto signature = minisign::parse_signature_file(*signature_file);
  if (!signature) {
    return std::unexpected(fmt::format("the update's signature: {}", signature.error()));
  }
  if (auto ok = check_fetch_url(update.url); !ok) {
    return std::unexpected(fmt::format("downloading the update failed: {}", ok.error()));
  }

  const uint64_t cap = options_.max_package_bytes;
  std::string package;
  std::optional<long> refused_status;
  bool too_large = false;
  http::Request request;
  request.url = update.url;
  request.timeout = std::chrono::milliseconds(0);
  http::StreamHandlers handlers;
  handlers.on_response = [&](long status, const http::Headers& headers) {
    if (status < 200 || status > 299) {
      refused_status = status;
      return false;
    }
    const auto total = content_length(headers);
    // A declared length over the cap ends the transfer before any of the body is kept; one equal
    // to the cap is allowed.
    if (total && *total > cap) {
      too_large = true;
      return false;
    }
    // Comes after the cap test, so a declared length cannot make this reserve more than the cap.
    if (total) package.reserve(static_cast<size_t>(*total));
    if (events.started) events.started(total);
    return true;
  };
  handlers.sink = [&](std::string_view chunk) {
    // Holds for a server that declares no length or sends more than it declared. With a cap of 100
    // and 90 bytes held, a chunk of 20 is refused whole.
    if (package.size() + chunk.size() > cap) {
      too_large = true;
      return false;
    }
    package.append(chunk);
    if (events.chunk) events.chunk(chunk.size());
    return true;
  };
  auto response = options_.client.stream(request, handlers);
  if (too_large) {
    return std::unexpected(fmt::format("the update package is larger than {}", size_text(cap)));
  }
  if (!response) {
    return std::unexpected(
        fmt::format("downloading the update failed: {}", response.error().message));
  }
  if (refused_status) {
    return std::unexpected(fmt::format("downloading the update failed: the server answered {}",
                                       status_text(*refused_status)));
  }
  if (auto ok = check_fetch_url(response->url); !ok) {
    return std::unexpected(fmt::format("downloading the update failed: {}", ok.error()));
  }
  // Tells that the bytes have arrived, not that they were accepted: verification follows and can
  // still fail.
  if (events.finished) events.finished();
  // The signature covers the package as a whole, so this waits for the last byte, and no package
  // is returned unless it passes.
  if (auto ok = minisign::verify(settings_.key, *signature, package); !ok) {
    return std::unexpected(fmt::format("the update package failed verification: {}", ok.error()));
  }
  return VerifiedPackage(std::move(package));
}

std::expected<void, std::string> Updater::install(const Update& update,
                                                  const VerifiedPackage& package) {
  // Parsed before the installer runs, so a version that cannot be read fails while nothing has
  // been changed yet.
  auto version = parse_version(update.version);
  if (!version)
    return std::unexpected(fmt::format("`{}` is not a semantic version", update.version));
  // Held for the whole install, while `mutex_` is taken only afterwards for the short update of
  // `installed_`. newest_known therefore does not wait for a running installer.
  std::lock_guard one_at_a_time(install_mutex_);
  if (auto ok = installer_->install(package.bytes()); !ok) {
    return std::unexpected(fmt::format("installing the update failed: {}", ok.error()));
  }
  std::lock_guard lock(mutex_);
  // Only moves upwards: installing 1.2.0 after 1.3.0 leaves 1.3.0 as the newest known. A failed
  // install returns above and leaves it untouched.
  if (!installed_ || compare(*version, *installed_) > 0) installed_ = std::move(*version);
  return {};
}

}  // namespace corvane::updates
