// Installing catalog variants by their install route, and cancelling.
#include "services/models/downloads.hpp"

#include "common/files.hpp"
#include "common/http.hpp"
#include "common/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "services/models/archive_install.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvane::models {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The cancelled set, and the ids being installed right now.
struct InstallState {
  // Guards both sets. It is not recursive, so code that holds it must not call is_cancelled,
  // clear_cancel or cancel_download.
  std::mutex mutex;
  // The transparent comparison lets these sets be searched with a string_view without building a
  // string. An id stays here until clear_cancel removes it, even when no install is running.
  std::set<std::string, std::less<>> cancelled;
  std::set<std::string, std::less<>> running;
};

InstallState& install_state() {
  // Created on first use, which the language makes thread-safe, and shared by every install and
  // every cancel call.
  static InstallState state;
  return state;
}

// Marks a model id as being installed for the life of one install; a second
// install of the same id is refused meanwhile, as both would write the same
// files.
class RunningInstall {
 public:
  explicit RunningInstall(std::string_view model_id) : model_id_(model_id) {
    auto& state = install_state();
    std::lock_guard lock(state.mutex);
    // `second` is false when the id was already in the set. Only the model id counts, so another
    // variant of the same model is refused as well.
    acquired_ = state.running.insert(model_id_).second;
  }
  ~RunningInstall() {
    // A refused object must leave the set alone, because the id in it belongs to the install that
    // is still running.
    if (!acquired_) return;
    auto& state = install_state();
    std::lock_guard lock(state.mutex);
    state.running.erase(model_id_);
  }
  // A copy would erase the id a second time, possibly after a later install had entered it again.
  RunningInstall(const RunningInstall&) = delete;
  RunningInstall& operator=(const RunningInstall&) = delete;

  bool acquired() const { return acquired_; }

 private:
  std::string model_id_;
  bool acquired_ = false;
};

// ---- Routes -----------------------------------------------------------------

struct Route {
  enum class Match { kPrefix, kContains, kAny };
  Match match;
  std::string pattern;
  // Addresses of this row are refused with this text.
  std::optional<std::string> refusal{};
  // Homebrew rows: the name after the prefix must not be blank.
  std::optional<std::string> missing_name_text{};
  // The route names files after the model id.
  bool names_files_after_model_id = false;
  // Rows with a refusal leave this empty, which is why download_model tests `refusal` before it
  // calls the handler.
  InstallRoute handler{};
};

// Builds a handler that owns its text and always fails with it. It holds the place of a route
// until set_install_route puts in a real one.
InstallRoute not_available(std::string text) {
  return [text = std::move(text)](
             AppHandle&, const InstallRequest&) -> std::expected<std::string, std::string> {
    return std::unexpected(text);
  };
}

// Declared ahead of its definition because the route table below takes its address.
std::expected<std::string, std::string> install_over_http(AppHandle& app,
                                                          const InstallRequest& request);

struct RouteTable {
  // Needed because set_install_route may replace a handler while another thread is looking up a
  // route.
  std::mutex mutex;
  // Checked in order; the first row that matches the address wins.
  std::vector<Route> rows{
      {.match = Route::Match::kPrefix,
       .pattern = "brewcask://",
       .missing_name_text = "Invalid brewcask:// URL: missing cask name",
       .names_files_after_model_id = true,
       .handler = not_available("Homebrew installs are not available yet")},
      {.match = Route::Match::kPrefix,
       .pattern = "brew://",
       .missing_name_text = "Invalid brew:// URL: missing formula name",
       .names_files_after_model_id = true,
       .handler = not_available("Homebrew installs are not available yet")},
      {.match = Route::Match::kContains,
       .pattern = ".dmg",
       .refusal =
           "DMG installers are not supported. Use the binary download option from the catalog."},
      {.match = Route::Match::kContains,
       .pattern = ".exe",
       .refusal = "EXE installers are not supported. Use the zip or binary download option from "
                  "the catalog."},
      {.match = Route::Match::kPrefix,
       .pattern = "pip://",
       .names_files_after_model_id = true,
       .handler = not_available("pip installs are not available yet")},
      {.match = Route::Match::kAny, .pattern = "", .handler = &install_over_http},
  };
};

RouteTable& route_table() {
  static RouteTable table;
  return table;
}

// Returns a copy of the row, so the lock is released before the handler runs. An install that
// takes minutes does not block other lookups, and it keeps its handler even if the route is
// replaced meanwhile.
Route route_for(std::string_view url) {
  auto& table = route_table();
  std::lock_guard lock(table.mutex);
  for (const Route& row : table.rows) {
    switch (row.match) {
      case Route::Match::kPrefix:
        if (url.starts_with(row.pattern)) return row;
        break;
      case Route::Match::kContains:
        if (url.find(row.pattern) != std::string_view::npos) return row;
        break;
      case Route::Match::kAny:
        return row;
    }
  }
  // The last row matches any address, so the loop returns before this line; it only gives the
  // function a return on every path.
  return table.rows.back();
}

// ---- Catalog entry and destination ------------------------------------------

struct Placement {
  std::optional<ModelEntry> entry;
  std::string kind;
  std::string category;
};

// The catalog entry of the model and the kind and category of its install.
// A catalog that cannot be fetched does not stop the install.
Placement place(const DownloadModelInput& input) {
  Placement out;
  // Every install asks the service again. The entry found points into `catalog`, which ends with
  // this block, so it has to be copied out.
  if (auto catalog = fetch_catalog()) {
    if (const ModelEntry* entry = find_catalog_entry(*catalog, input.model_id)) {
      out.entry = *entry;
    }
  }
  // The catalog's word wins over the input. Without an entry, the category "tool" gives kind
  // "tool" in "misc", while a category such as "audio" gives kind "model" in "audio".
  if (out.entry) {
    out.kind = out.entry->kind;
    out.category = out.entry->category;
  } else if (input.category == "tool") {
    out.kind = "tool";
    out.category = "misc";
  } else if (input.category == "model") {
    out.kind = "model";
    out.category = "misc";
  } else {
    out.kind = "model";
    out.category = input.category;
  }
  return out;
}

enum class ArchiveKind { kNone, kZip, kDiskImage };

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

ArchiveKind archive_kind(const DownloadModelInput& input) {
  const std::string_view quant = input.quant_id ? std::string_view(*input.quant_id) : "";
  // The zip test comes first and wins when both match. The quant id counts as well as the address,
  // so an id like "macos-zip" marks an archive even when the address does not show it.
  if (contains(input.download_url, ".zip") || contains(quant, "zip")) return ArchiveKind::kZip;
  // Addresses that contain ".dmg" are already refused by the route table, so an install reaches
  // this kind through its quant id.
  if (contains(input.download_url, ".dmg") || contains(quant, "dmg")) {
    return ArchiveKind::kDiskImage;
  }
  return ArchiveKind::kNone;
}

bool is_http_address(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  // Schemes are compared without regard to case, so "HTTPS" passes. Only ASCII letters are
  // lowered, which keeps the result independent of the locale.
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return scheme == "http" || scheme == "https";
}

// ---- HTTP transfer ----------------------------------------------------------

// A download that stalls for this long ends with a time-out.
constexpr http::LowSpeedLimit kStallLimit{.bytes_per_second = 1, .window = 60s};
// Larger reads mean fewer, larger chunks (and progress events) on fast links.
constexpr long kReceiveBuffer = 256 * 1024;

std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number that fits: an empty text, "12a", "-1" and a value beyond 64
  // bits all give no value.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const std::string* find_header(const http::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The comparison is exact, so the lower-case names the callers pass match only headers held in
    // lower case. The pointer returned is valid as long as `headers`.
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

std::optional<uint64_t> content_length(const http::Headers& headers) {
  // With a transfer encoding, Content-Length does not describe the body. No value here makes the
  // total 0, which stands for an unknown size.
  if (find_header(headers, "transfer-encoding") != nullptr) return std::nullopt;
  const std::string* value = find_header(headers, "content-length");
  return value ? parse_u64(*value) : std::nullopt;
}

// The first byte of a "bytes <first>-<last>/<size>" Content-Range.
std::optional<uint64_t> content_range_start(const http::Headers& headers) {
  const std::string* value = find_header(headers, "content-range");
  if (value == nullptr) return std::nullopt;
  std::string_view range = text::trim(*value);
  if (!range.starts_with("bytes ")) return std::nullopt;
  range.remove_prefix(6);
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_u64(text::trim(range.substr(0, dash)));
}

uint32_t percent_of(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  // The product is formed in 128 bits because `done * 100` can overflow 64. The division rounds
  // down, so 199 of 200 is 99, and more bytes than announced give a figure above 100, as 300 of
  // 200 gives 150.
  const auto percent = static_cast<unsigned __int128>(done) * 100 / total;
  return static_cast<uint32_t>(
      std::min<unsigned __int128>(percent, std::numeric_limits<uint32_t>::max()));
}

// Owns one descriptor and closes it at the end of its life. The destructor cannot report an error,
// so a caller who needs to know that the data was written has to call close itself.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::expected<void, std::string> open(const fs::path& path, bool append) {
    // Appending keeps the bytes of an earlier attempt, while truncating drops them. O_CLOEXEC
    // keeps the descriptor from programs started meanwhile. The member is overwritten without
    // closing an older file, so an object is to be opened once.
    fd_ =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd_ < 0) return std::unexpected(os_error_text(errno));
    return {};
  }

  std::expected<void, std::string> write(std::string_view bytes) {
    // One write call may take only part of the bytes, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  std::expected<void, std::string> close() {
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    // Cleared even when close failed, because the number may already belong to another file and
    // the destructor must not close it again.
    fd_ = -1;
    if (rc != 0) return std::unexpected(os_error_text(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

struct TransferFailure {
  bool cancelled = false;
  std::string text;
};

// A restart is not a failure: it tells download_file that the reply did not fit the bytes already
// on disk.
enum class Attempt { kDone, kRestart };

// One GET of the address into `destination`. With `resume_from` above 0 the
// request asks for the bytes from there on; a 206 reply whose range starts
// exactly there continues the file, a 206 reply for other bytes asks for a
// restart, any other success rewrites the file. The file is opened only once
// the final reply is known.
std::expected<Attempt, TransferFailure> transfer(AppHandle& app, const std::string& model_id,
                                                 const std::string& url,
                                                 const fs::path& destination,
                                                 uint64_t resume_from) {
  const http::Client client(http::ClientOptions{
      .max_redirects = 10, .low_speed = kStallLimit, .buffer_size = kReceiveBuffer});
  http::Request request{.url = url};
  // With 1000 bytes on disk this asks for "bytes=1000-", that is everything from the 1001st byte
  // to the end.
  if (resume_from > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", resume_from)});

  OutputFile file;
  uint64_t counter = 0;
  uint64_t total = 0;
  // The handlers can only answer true or false, so they leave the actual reason here for the
  // checks after the transfer.
  std::optional<std::string> failure;
  bool restart = false;
  bool cancelled = false;

  http::StreamHandlers handlers;
  handlers.on_response = [&](long status, const http::Headers& headers) {
    if (status < 200 || status > 299) {
      failure = fmt::format("Download failed: {} {}", status, http::reason_phrase(status));
      return false;
    }
    bool append = false;
    if (status == 206) {
      const auto start = content_range_start(headers);
      // A missing or unreadable Content-Range compares unequal too, so it also leads to a restart
      // instead of bytes appended at the wrong place.
      if (resume_from > 0 && start != resume_from) {
        restart = true;
        return false;
      }
      // No range was asked for, so a partial reply is accepted only when it begins at the first
      // byte.
      if (resume_from == 0 && start != 0) {
        failure = "Download failed: the server sent only part of the file";
        return false;
      }
      append = resume_from > 0;
    }
    // Opened only after the status checks, so an error reply or a restart leaves the bytes on disk
    // as they were. A plain 200 reply to a range request has `append` false and begins the file
    // anew.
    if (auto ok = file.open(destination, append); !ok) {
      failure = ok.error();
      return false;
    }
    const auto length = content_length(headers);
    counter = append ? resume_from : 0;
    // The length of a 206 reply counts only what is still to come: 400 bytes on disk and a length
    // of 600 give a counter of 400 and a total of 1000.
    total = length ? (append ? resume_from + *length : *length) : 0;
    return true;
  };
  handlers.sink = [&](std::string_view chunk) {
    // Tested before the write, so a chunk that arrives after the cancellation is not stored.
    if (is_cancelled(model_id)) {
      cancelled = true;
      return false;
    }
    if (auto ok = file.write(chunk); !ok) {
      failure = ok.error();
      return false;
    }
    counter += chunk.size();
    emit_download_progress(app, model_id, counter, total);
    return true;
  };
  // Also noticed while the transfer waits for data.
  handlers.stop_requested = [&model_id] { return is_cancelled(model_id); };

  auto response = client.stream(request, handlers);
  // Closed before the results are judged, since an error in writing the last data may show only
  // here. A file that was never opened closes without an error.
  auto closed = file.close();
  // The handlers' own reason is checked first because it is more exact than what the client
  // reports for a stopped exchange. A restart is returned only after all these checks, so it
  // relies on `stream` not reporting an error when on_response declines the reply.
  if (failure) return std::unexpected(TransferFailure{.text = std::move(*failure)});
  if (cancelled || (!response && response.error().cancelled())) {
    return std::unexpected(TransferFailure{.cancelled = true});
  }
  if (!response) return std::unexpected(TransferFailure{.text = response.error().message});
  if (!closed) return std::unexpected(TransferFailure{.text = closed.error()});
  return restart ? Attempt::kRestart : Attempt::kDone;
}

std::expected<void, TransferFailure> download_file(AppHandle& app, const std::string& model_id,
                                                   const std::string& url,
                                                   const fs::path& destination,
                                                   uint64_t resume_from) {
  auto attempt = transfer(app, model_id, url, destination, resume_from);
  // The server answered with other bytes than those asked for: start over
  // without a range (a request for the whole file is never restarted).
  if (attempt && *attempt == Attempt::kRestart) {
    attempt = transfer(app, model_id, url, destination, 0);
  }
  if (!attempt) return std::unexpected(std::move(attempt.error()));
  return {};
}

uint64_t existing_size(const fs::path& path) {
  struct stat st {};
  // A missing path, a directory or another special file counts as 0 bytes, which leads to a full
  // download.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::unexpected<std::string> cancelled_after_removing(const fs::path& path) {
  // An error in removing the file is ignored; the caller learns of the cancellation either way.
  std::error_code ec;
  fs::remove(path, ec);
  return std::unexpected(std::string(kCancelledText));
}

// The most the file taken out of an archive may hold: what the catalog says
// the variant's file weighs (the variant of the input's quant id, else of its
// file name, else the entry's largest), with a quarter more and 16 MiB for
// rounding. Without a figure in the catalog only the free space bounds it.
uint64_t unpacked_size_limit(const InstallRequest& request) {
  constexpr uint64_t kNoFigure = std::numeric_limits<uint64_t>::max();
  if (!request.entry) return kNoFigure;
  const auto& quants = request.entry->quants;
  const auto pick = [&](auto matches) -> const ModelQuant* {
    auto it = std::find_if(quants.begin(), quants.end(), matches);
    return it == quants.end() ? nullptr : &*it;
  };
  const ModelQuant* quant = nullptr;
  if (request.input.quant_id) {
    quant = pick([&](const ModelQuant& q) { return q.quant_id == *request.input.quant_id; });
  }
  // A quant id that matches no variant falls through to the file name instead of ending the
  // search.
  if (quant == nullptr) {
    quant = pick([&](const ModelQuant& q) { return q.file_name == request.input.file_name; });
  }
  double gb = quant != nullptr ? quant->file_size_gb : 0;
  if (quant == nullptr) {
    for (const auto& q : quants) gb = std::max(gb, q.file_size_gb);
  }
  // Written in this form so that NaN, for which every comparison is false, counts as no figure
  // just like zero and negative sizes.
  if (!(gb > 0)) return kNoFigure;
  // A size of 4 gives 4 * 1.25 = 5 GiB plus 16 MiB, which is 5,385,486,336 bytes.
  const double bytes = gb * 1.25 * static_cast<double>(uint64_t{1} << 30) + (16 << 20);
  // Converting a double that is too large for the integer type is undefined, so this has to be
  // tested before the cast.
  if (bytes >= static_cast<double>(kNoFigure)) return kNoFigure;
  return static_cast<uint64_t>(bytes);
}

std::expected<std::string, std::string> install_over_http(AppHandle& app,
                                                          const InstallRequest& request) {
  const DownloadModelInput& input = request.input;
  auto folder = category_dir(request.kind, request.category);
  if (!folder) return std::unexpected(folder.error());
  if (auto ok = files::create_dirs(*folder); !ok) return std::unexpected(ok.error());

  const ArchiveKind kind = archive_kind(input);
  // download_model has checked that the file name is a single path component, so joining it cannot
  // lead out of the folder.
  const fs::path installed = *folder / input.file_name;
  fs::path destination = installed;
  // The suffix is added to the full name, so "tool" is fetched as "tool.zip" and the archive does
  // not share a path with the file taken out of it.
  if (kind == ArchiveKind::kZip) destination += ".zip";
  if (kind == ArchiveKind::kDiskImage) destination += ".dmg";
  // Archives always start afresh.
  const uint64_t resume_from = kind == ArchiveKind::kNone ? existing_size(destination) : 0;

  if (auto done = download_file(app, input.model_id, input.download_url, destination, resume_from);
      !done) {
    // Only a cancellation removes what was fetched. After any other failure the partial file
    // stays, and for a plain file the next install resumes from its size.
    if (done.error().cancelled) return cancelled_after_removing(destination);
    return std::unexpected(std::move(done.error().text));
  }

  switch (kind) {
    case ArchiveKind::kZip:
      if (auto ok =
              install_from_zip(destination, *folder, input.file_name, unpacked_size_limit(request));
          !ok) {
        return std::unexpected(ok.error());
      }
      break;
    case ArchiveKind::kDiskImage:
      if (auto ok = install_from_disk_image(destination, *folder, input.file_name,
                                            unpacked_size_limit(request));
          !ok) {
        return std::unexpected(ok.error());
      }
      break;
    case ArchiveKind::kNone: {
      // Adds read and execute for all and write for the owner without taking a permission away:
      // 0644 becomes 0755 and 0664 becomes 0775. The mask drops the file type bits that st_mode
      // also carries.
      struct stat st {};
      if (::stat(installed.c_str(), &st) == 0)
        ::chmod(installed.c_str(), (st.st_mode & 07777) | 0755);
      break;
    }
  }
  // Catches a cancellation that came after the last chunk, for instance while an archive was being
  // unpacked. The installed file is removed and no record is written.
  if (is_cancelled(input.model_id)) return cancelled_after_removing(installed);

  const InstalledModelMeta meta{.model_id = input.model_id,
                                .file_name = input.file_name,
                                .category = request.category,
                                .quant_id = input.quant_id,
                                .installed_at = time::now_rfc3339(),
                                .path = installed.string(),
                                .source = "local"};
  // Written last, so a new record appears only once the file is in place. A failure here returns
  // an error but leaves the installed file.
  if (auto ok = files::write_atomic(install_record_path(installed), write_install_meta(meta));
      !ok) {
    return std::unexpected(ok.error());
  }
  return installed.string();
}

// ---- Output of install children ---------------------------------------------

// Cuts one stream's output into lines and sends the non-blank ones.
class LineForwarder {
 public:
  // Only views of the id and the prefix and a reference to the app are kept, so all three must
  // outlive the forwarder.
  LineForwarder(AppHandle& app, std::string_view model_id, std::string_view prefix)
      : app_(app), model_id_(model_id), prefix_(prefix) {}

  void add(std::string_view chunk) {
    // A chunk may end in the middle of a line: "ab\ncd" sends "ab" and keeps "cd", and a following
    // "ef\n" then sends "cdef".
    pending_.append(chunk);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      send(std::string_view(pending_).substr(start, nl - start));
    }
    // The lines already sent are removed in one step after the loop, as erasing inside it would
    // invalidate the positions it works with.
    pending_.erase(0, start);
  }
  void finish() {
    // Sends a last line that had no newline. Without this call it would be lost when the child
    // ends.
    send(pending_);
    pending_.clear();
  }

 private:
  void send(std::string_view line) {
    line = text::trim_end(line);
    // Tested before the prefix is added; otherwise a blank line on the error stream would be sent
    // as a bare "[stderr]".
    if (line.empty()) return;
    emit_model_log(app_, model_id_, fmt::format("{}{}", prefix_, line));
  }

  AppHandle& app_;
  std::string_view model_id_;
  std::string_view prefix_;
  std::string pending_;
};

}  // namespace

std::expected<DownloadModelInput, std::string> DownloadModelInput::read_json(
    const json::Ordered& j) {
  DownloadModelInput in;
  // No aliases here, so unlike the catalog records the input is registered with camelCase keys
  // only. The values are checked later, in download_model.
  auto ok = json::RecordReader("DownloadModelInput")
                .required("modelId", in.model_id)
                .required("downloadUrl", in.download_url)
                .required("fileName", in.file_name)
                .required("category", in.category)
                .optional("quantId", in.quant_id)
                .read(j);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

void cancel_download(std::string_view model_id) {
  auto& state = install_state();
  std::lock_guard lock(state.mutex);
  // This only marks the id; the running install notices it at its next check and does its own
  // cleaning up. Marking the same id twice changes nothing.
  state.cancelled.emplace(model_id);
}

void clear_cancel(std::string_view model_id) {
  auto& state = install_state();
  std::lock_guard lock(state.mutex);
  if (auto it = state.cancelled.find(model_id); it != state.cancelled.end()) {
    state.cancelled.erase(it);
  }
}

bool is_cancelled(std::string_view model_id) {
  auto& state = install_state();
  std::lock_guard lock(state.mutex);
  return state.cancelled.contains(model_id);
}

void emit_download_progress(AppHandle& app, std::string_view model_id, uint64_t downloaded,
                            uint64_t total, std::optional<std::string_view> status) {
  // An unknown total is sent as 0 bytes with 0 percent, so the byte count is then the only sign of
  // progress.
  json::Value payload{{"modelId", model_id},
                      {"downloadedBytes", downloaded},
                      {"totalBytes", total},
                      {"percent", percent_of(downloaded, total)}};
  // The key is left out altogether when there is no status, not sent as null.
  if (status) payload["status"] = *status;
  app.emit(kDownloadProgressEvent, std::move(payload));
}

void emit_model_log(AppHandle& app, std::string_view model_id, std::string_view line) {
  app.emit(kDownloadLogEvent, json::Value{{"modelId", model_id}, {"line", line}});
}

std::expected<int, std::string> stream_child_output_to_window(process::Child& child, AppHandle& app,
                                                              std::string_view model_id) {
  // The wait below stops through a token; a watcher raises it once the
  // install is cancelled.
  CancelToken token;
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  // The thread uses this function's locals by reference, so it must be joined before the function
  // returns, on every path.
  std::thread watcher([&] {
    std::unique_lock lock(mutex);
    while (!finished) {
      if (is_cancelled(model_id)) {
        token.cancel();
        return;
      }
      // Waiting releases the mutex, so the end of the child can be signalled meanwhile. A
      // cancellation is noticed within about 50 ms.
      wake.wait_for(lock, 50ms);
    }
  });

  // One forwarder for each stream, so that half a line of output is never joined to half a line of
  // errors.
  LineForwarder out(app, model_id, "");
  LineForwarder err(app, model_id, "[stderr] ");
  auto result = child.wait(
      [&](process::Stream stream, std::string chunk) {
        (stream == process::Stream::Stdout ? out : err).add(chunk);
      },
      &token);
  {
    // Changed under the mutex, so the watcher cannot miss it between testing the flag and starting
    // to wait.
    std::lock_guard lock(mutex);
    finished = true;
  }
  wake.notify_all();
  watcher.join();

  if (!result) return std::unexpected("Wait failed: " + result.error());
  // On this path the unfinished last lines are not sent, because `finish` is called only for a
  // child that ran to its end.
  if (result->cancelled) return std::unexpected(std::string(kCancelledText));
  out.finish();
  err.finish();
  // An exit code other than 0 is returned as a value and not as an error; judging it is left to
  // the caller.
  return result->exit_code;
}

void set_install_route(std::string_view prefix, InstallRoute route) {
  auto& table = route_table();
  std::lock_guard lock(table.mutex);
  for (Route& row : table.rows) {
    // Only prefix rows can be replaced, and an unknown prefix changes nothing. The handler is
    // moved, which works because the prefixes in the table differ and at most one row takes it.
    if (row.match == Route::Match::kPrefix && row.pattern == prefix) row.handler = std::move(route);
  }
}

fs::path install_record_path(const fs::path& installed) {
  fs::path record = installed;
  // "model.bin" gets the record "model.json" beside it, and a name without an extension gains one.
  record.replace_extension("json");
  return record;
}

std::expected<std::string, std::string> download_model(AppHandle& app,
                                                       const DownloadModelInput& input) {
  // Held until this function returns, so it covers the handler's whole run and is released on
  // every early return too.
  RunningInstall running(input.model_id);
  // This refusal must come before clear_cancel. Otherwise a second call for the same id would wipe
  // out a cancellation meant for the install that is running.
  if (!running.acquired()) {
    return std::unexpected(fmt::format("An install of '{}' is already running", input.model_id));
  }
  // A cancellation left over from an earlier install has no effect.
  clear_cancel(input.model_id);

  const Route route = route_for(input.download_url);
  if (route.refusal) return std::unexpected(*route.refusal);
  if (auto ok = check_path_component("fileName", input.file_name); !ok) {
    return std::unexpected(ok.error());
  }
  if (route.names_files_after_model_id) {
    // These routes build file names from the model id, so it has to pass the same test as the file
    // name.
    if (auto ok = check_path_component("modelId", input.model_id); !ok) {
      return std::unexpected(ok.error());
    }
  }
  std::string name;
  if (route.missing_name_text) {
    name = text::trim(std::string_view(input.download_url).substr(route.pattern.size()));
    if (name.empty()) return std::unexpected(*route.missing_name_text);
  }
  if (route.match == Route::Match::kAny) {
    // Nothing but http and https is fetched into the store.
    if (!is_http_address(input.download_url)) {
      return std::unexpected(
          fmt::format("Unsupported download address '{}': only http and https are allowed",
                      input.download_url));
    }
    const fs::path installed(input.file_name);
    // A name such as "x.json" is its own record path, so writing the record would replace the file
    // just installed.
    if (install_record_path(installed) == installed) {
      return std::unexpected(
          fmt::format("The file name '{}' is not allowed: its install record would overwrite it",
                      input.file_name));
    }
  }

  // Comes after the checks because it asks the catalog service over the network, which a refused
  // input does not need.
  Placement placement = place(input);
  const InstallRequest request{.input = input,
                               .entry = std::move(placement.entry),
                               .kind = std::move(placement.kind),
                               .category = std::move(placement.category),
                               .name = std::move(name)};
  return route.handler(app, request);
}

}  // namespace corvane::models
