/*
 * Tests model installs from start to end: resuming, cancelling, refusing bad input, unpacking
 * archives and forwarding the output of a child process. DownloadServer serves a fixed body in
 * several well and badly behaved ways and records the Range header of each request.
 * DownloadRecorder stands in for the app and keeps the events an install sends. DownloadTest joins
 * both with a loopback catalog and a sandboxed store, so a test can compare the bytes on disk, the
 * requests made and the progress reported.
 */
#include "services/models/downloads.hpp"
#include "services/models/pip_install.hpp"

#include "common/files.hpp"
#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"
#include "support/zip_fixtures.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace corvane::models {
namespace {

namespace fs = std::filesystem;
using test::catalog_entry;

// Files on loopback. /file.bin honours Range requests (and can be cut off
// once half-way); /norange.bin ignores them; /wrongrange.bin answers every
// Range request with a 206 for the whole file; /stall.bin sends 64 KiB and
// then nothing; /archive is a zip; anything else is 404.
class DownloadServer {
 public:
  explicit DownloadServer(std::string body) : body_(std::move(body)) {
    server_.Get("/file.bin", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (!req.ranges.empty() && req.ranges[0].first >= static_cast<ssize_t>(body_.size())) {
        ignore_ranges(req);
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", body_.size()));
        return;
      }
      // Taking the value and setting it to 0 in one step makes the cut apply to a single request;
      // the retry then gets the rest of the file.
      const size_t cut = cut_at_.exchange(0);
      res.set_content_provider(
          body_.size(), "application/octet-stream",
          [this, cut](size_t offset, size_t length, httplib::DataSink& sink) {
            // Returning false drops the connection. The full size was announced, so the client
            // sees a transfer that broke off and not a short file.
            if (cut != 0 && offset >= cut) return false;
            const size_t end = cut != 0 ? std::min(offset + length, cut) : offset + length;
            // A call sends at most 64 KiB, and the library calls again with the offset moved on. A
            // cut at 1572864 is thus reached after exactly 24 chunks.
            sink.write(body_.data() + offset, std::min<size_t>(end - offset, 64 * 1024));
            return true;
          });
    });
    server_.Get("/norange.bin", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      ignore_ranges(req);
      res.status = 200;
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/wrongrange.bin", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Has to be read before ignore_ranges empties the list.
      const bool ranged = !req.ranges.empty();
      ignore_ranges(req);
      if (ranged) {
        res.status = 206;
        // The header admits to the whole file, `bytes 0-3145727/3145728`, so a client that
        // compares it with its request can tell that the part is not the one it asked for.
        res.set_header("Content-Range",
                       fmt::format("bytes 0-{}/{}", body_.size() - 1, body_.size()));
      }
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/stall.bin", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(body_.data(), 64 * 1024);
                                   return true;
                                 }
                                 std::unique_lock lock(mutex_);
                                 // Holds the transfer open, with no more bytes and no end, until
                                 // the destructor sets released_.
                                 released_cv_.wait(lock, [this] { return released_; });
                                 return false;
                               });
    });
    server_.Get("/archive", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(archive, "application/zip");
    });
    // The library tries routes in the order they were added, so this catch-all has to come last.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 404;
    });
    // Binding happens before the thread starts, so port_ is set by the time listening begins and
    // url() can be used as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Waiting stall handlers are released before the server is stopped. In the other order the join
  // could wait for a handler that is itself waiting for released_.
  ~DownloadServer() {
    {
      // released_ changes under the mutex the handler waits with; otherwise the wake-up could fall
      // between its test of the flag and its sleep.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  // The Range header of every request so far ("" when none).
  std::vector<std::string> ranges() {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  void cut_next_at(size_t offset) { cut_at_ = offset; }

  // Set this before the request that fetches it, because the handler reads it without the lock.
  std::string archive;

 private:
  void record(const httplib::Request& req) {
    // Handlers run on the server's threads while the test reads the list through ranges().
    std::lock_guard lock(mutex_);
    ranges_.push_back(req.get_header_value("Range"));
  }
  // The server applies Range requests to every reply; these routes answer as
  // a server that knows nothing of them.
  static void ignore_ranges(const httplib::Request& req) {
    // With the parsed ranges gone, the library sends the reply whole. The Range header itself
    // stays in the request.
    const_cast<httplib::Request&>(req).ranges.clear();
  }

  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::string> ranges_;
  // Atomic because the test sets it on its own thread and a handler takes it on the server's.
  std::atomic<size_t> cut_at_{0};
};

// Keeps the events an install sends; `on_event` runs on the install's thread.
class DownloadRecorder : public AppHandle {
 public:
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mutex_);
    events.push_back({std::string(name), payload});
    // Runs with mutex_ held, so the callback must not cause another emit on this recorder: the
    // mutex is not recursive and the thread would block itself.
    if (on_event) on_event(payload);
  }
  std::vector<test::TestHost::Event> events;
  std::function<void(const json::Value&)> on_event;

 private:
  std::mutex mutex_;
};

class DownloadTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    catalog_.set(json::Value::array({catalog_entry("whisper")}));  // a tool in "audio"
  }
  void TearDown() override {
    // The cancel mark belongs to the model id and not to this fixture, so it would outlast a test
    // that stops early.
    clear_cancel("whisper");
    StoreSandbox::TearDown();
  }

  // The input says "tool" as its category, but the folder and the install record use "audio",
  // which comes from the catalog entry.
  DownloadModelInput input(std::string path, std::string file_name = "whisper-cli",
                           std::optional<std::string> quant = "q1") const {
    return {.model_id = "whisper",
            .download_url = server_.url(path),
            .file_name = std::move(file_name),
            .category = "tool",
            .quant_id = std::move(quant)};
  }
  fs::path folder() const { return store() / "tools/audio"; }
  fs::path target() const { return folder() / "whisper-cli"; }

  // Declared before server_, whose initialiser copies it. The bytes are random, so a chunk that is
  // lost, repeated or out of place shows up in a comparison.
  const std::string body_ = test::zipfx::random_bytes(3 << 20, 11);
  test::LoopbackCatalog catalog_;
  DownloadServer server_{body_};
  DownloadRecorder app_;
};

TEST_F(DownloadTest, ResumesACutOffDownloadAndRecordsTheInstall) {
  const size_t cut = body_.size() / 2;
  server_.cut_next_at(cut);
  auto first = download_model(app_, input("/file.bin"));
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().starts_with("error sending request for url (")) << first.error();
  // A broken transfer leaves its bytes under the final name, and the size of that file is what the
  // next install resumes from.
  ASSERT_EQ(fs::file_size(target()), cut);

  // Drops the first attempt's events, as the checks below hold just for the resumed part.
  app_.events.clear();
  auto second = download_model(app_, input("/file.bin"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, target().string());
  EXPECT_EQ(server_.ranges(), (std::vector<std::string>{"", fmt::format("bytes={}-", cut)}));
  EXPECT_TRUE(test::zipfx::read(target()) == body_);

  ASSERT_FALSE(app_.events.empty());
  // Starting from the cut shows that progress includes the bytes already on disk: the first report
  // of the resumed download has to exceed 1572864.
  uint64_t previous = cut;
  for (const auto& e : app_.events) {
    EXPECT_EQ(e.name, "model:download-progress");
    const uint64_t done = e.payload.at("downloadedBytes").get<uint64_t>();
    EXPECT_GT(done, previous);
    previous = done;
    EXPECT_EQ(e.payload.at("totalBytes"), body_.size());
    // Integer division rounds down: 2000000 of 3145728 bytes is 63 percent.
    EXPECT_EQ(e.payload.at("percent"), done * 100 / body_.size());
    EXPECT_EQ(e.payload.at("modelId"), "whisper");
    EXPECT_EQ(e.payload.size(), 4u);
  }
  EXPECT_EQ(previous, body_.size());

  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  // The mask leaves out the file type and the write bits of group and others, which the test does
  // not care about.
  EXPECT_EQ(st.st_mode & 0755, 0755u);
  auto record = read_install_meta(*files::read(folder() / "whisper-cli.json"));
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->model_id, "whisper");
  EXPECT_EQ(record->file_name, "whisper-cli");
  EXPECT_EQ(record->category, "audio");
  EXPECT_EQ(record->quant_id, "q1");
  EXPECT_EQ(record->path, target().string());
  EXPECT_EQ(record->source, "local");
  EXPECT_EQ(record->brew_formula, std::nullopt);
}

TEST_F(DownloadTest, HandlesRepliesToARangeRequest) {
  struct Case {
    const char* path;
    // The size of the partial file put in place first. When it equals the full size, the resume
    // asks for a start just past the end and gets the 416.
    size_t on_disk;
    std::vector<std::string> ranges;  // as the server saw them
    std::optional<std::string> error;
  };
  const std::string from_1000 = "bytes=1000-";
  const Case cases[] = {
      // Ignored: the whole file again, counted from 0.
      {"/norange.bin", 1000, {from_1000}, std::nullopt},
      // Other bytes than asked for: one clean restart.
      {"/wrongrange.bin", 1000, {from_1000, ""}, std::nullopt},
      {"/file.bin",
       body_.size(),
       {fmt::format("bytes={}-", body_.size())},
       "Download failed: 416 Range Not Satisfiable"},
      {"/missing", 1000, {from_1000}, "Download failed: 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One server serves all the cases, so only the requests after this count belong to the current
    // one.
    const size_t before = server_.ranges().size();
    fs::create_directories(folder());
    // Filled with 'p', so a reply appended to it by mistake could not equal the body.
    const std::string partial = std::string(c.on_disk, 'p');
    test::zipfx::write(target(), partial);
    app_.events.clear();

    auto result = download_model(app_, input(c.path));
    const auto ranges = server_.ranges();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(before), ranges.end()),
              c.ranges);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
      // A refused request must not cost the user the bytes already there, so the partial file
      // stays as it was.
      EXPECT_TRUE(test::zipfx::read(target()) == partial);
      EXPECT_TRUE(app_.events.empty());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(test::zipfx::read(target()) == body_);
    ASSERT_FALSE(app_.events.empty());
    // The first report comes within 262144 of the 3145728 bytes, so progress starts near zero
    // again and does not arrive in one piece at the end.
    EXPECT_LE(app_.events.front().payload.at("downloadedBytes").get<uint64_t>(), 256u * 1024);
    EXPECT_EQ(app_.events.back().payload.at("downloadedBytes"), body_.size());
    EXPECT_EQ(app_.events.back().payload.at("totalBytes"), body_.size());
    EXPECT_EQ(app_.events.back().payload.at("percent"), 100);
  }
}

TEST_F(DownloadTest, CancelStopsAStalledTransferAndRemovesTheFile) {
  // The first progress event sets the cancel mark. After its 64 KiB the server goes silent, so the
  // install has to notice the mark while waiting and not on the next chunk.
  app_.on_event = [](const json::Value&) { cancel_download("whisper"); };
  auto result = download_model(app_, input("/stall.bin"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cancelled");
  // Unlike a broken connection, a cancel removes the partial file.
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(is_cancelled("whisper"));  // until the next install starts

  // Left in place, the callback would cancel the second install as well.
  app_.on_event = nullptr;
  auto again = download_model(app_, input("/file.bin"));
  ASSERT_TRUE(again.has_value()) << again.error();
  // No Range header, as there was nothing left on disk to resume.
  EXPECT_EQ(server_.ranges().back(), "");
}

TEST_F(DownloadTest, RefusesAddressesAndNamesBeforeFetchingAnything) {
  struct Case {
    std::string url;
    std::string file_name;
    std::string model_id;
    std::string error;
  };
  const Case cases[] = {
      {"https://example.test/app.dmg", "app", "whisper",
       "DMG installers are not supported. Use the binary download option from the catalog."},
      {"https://example.test/tool?installer=setup.exe", "app", "whisper",
       "EXE installers are not supported. Use the zip or binary download option from the "
       "catalog."},
      {"file:///etc/passwd", "passwd", "whisper",
       "Unsupported download address 'file:///etc/passwd': only http and https are allowed"},
      {"/etc/passwd", "passwd", "whisper",
       "Unsupported download address '/etc/passwd': only http and https are allowed"},
      {"brew://   ", "ffmpeg", "whisper", "Invalid brew:// URL: missing formula name"},
      {"brewcask://", "x", "whisper", "Invalid brewcask:// URL: missing cask name"},
      {"brew://ffmpeg", "ffmpeg", "a/b", "invalid modelId: `a/b`"},
      {server_.url("/file.bin"), "../escape", "whisper", "invalid fileName: `../escape`"},
      {server_.url("/file.bin"), "weights.json", "whisper",
       "The file name 'weights.json' is not allowed: its install record would overwrite it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = download_model(app_, {.model_id = c.model_id,
                                        .download_url = c.url,
                                        .file_name = c.file_name,
                                        .category = "tool"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // The catalog, the file server and the store folder are all untouched, so these checks come
  // before any request or directory is made.
  EXPECT_EQ(catalog_.requests(), 0);
  EXPECT_TRUE(server_.ranges().empty());
  EXPECT_FALSE(fs::exists(store()));

  // A pip address without a package.
  set_install_route("pip://", pip_install_route());
  auto pip = download_model(app_, {.model_id = "whisper",
                                   .download_url = "pip://   ",
                                   .file_name = "whisper",
                                   .category = "tool"});
  EXPECT_EQ(pip.error(), "Invalid pip:// URL format");
}

// The file taken out of an archive may hold what the catalog says the
// variant weighs, with a margin: an entry that declares more is refused before
// anything is written, and a failed extraction leaves nothing behind, the
// download included.
TEST_F(DownloadTest, ArchiveInstallsAreCappedByTheCatalogAndLeaveNothingOnFailure) {
  // 40 MiB declared in 64 KiB: within the ratio any entry may expand by, and
  // no valid data, so that only a refusal before writing leaves the folder
  // as it was without trying.
  auto entry = test::zipfx::zstd_entry("bin/whisper-cli", std::string(40 << 20, 'x'));
  // Swapping the data afterwards leaves the declared size at 41943040 bytes over 65536 compressed
  // ones, a ratio of 640.
  entry.compressed = test::zipfx::random_bytes(64 << 10, 7);
  server_.archive = test::zipfx::build_zip({entry});
  struct Case {
    double file_size_gb;
    std::string error_start;
  };
  // At 0.001 GB the declared size is over the cap and the entry is refused. At 1 GB it fits, so
  // extraction starts and fails on the invalid data; both ways must end with an empty folder.
  const Case cases[] = {
      {0.001, "Refusing archive entry 'bin/whisper-cli': its 41943040 bytes are more than the "},
      {1, "invalid zip archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_size_gb);
    const json::Value quant{{"quantId", "bin-zip"},      {"label", "Q"},
                            {"fileName", "whisper-cli"}, {"fileSizeGb", c.file_size_gb},
                            {"downloadUrl", "x"},        {"format", "zip"}};
    catalog_.set(json::Value::array({catalog_entry("whisper", nullptr, {quant})}));
    auto done = download_model(app_, input("/archive", "whisper-cli", "bin-zip"));
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
    // is_empty throws for a path that does not exist, so this also needs the folder itself to be
    // there.
    EXPECT_TRUE(fs::is_empty(folder()));
  }
}

TEST_F(DownloadTest, CommandInstallsAZipVariantAfterAStaleCancel) {
  server_.archive =
      test::zipfx::build_zip({test::zipfx::stored_entry("docs/README", "x"),
                              test::zipfx::stored_entry("bin/whisper-cli", "#!/bin/sh\n")});
  // An old partial archive is not resumed.
  fs::create_directories(folder());
  test::zipfx::write(folder() / "whisper-cli.zip", "old bytes");

  test::TestHost host;
  // Leaves a cancel mark with no install running; the install below must clear it and not end as
  // cancelled.
  EXPECT_EQ(host.call_json("models_cancel_download", R"({"modelId": "whisper"})"),
            json::Ordered(nullptr));
  // Array form, with a quant id that names the archive kind.
  const json::Value args{
      {"input", {"whisper", server_.url("/archive"), "whisper-cli", "tool", "bin-zip"}}};
  auto answer = host.call("models_download", args);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, json::Ordered(target().string()));
  // The empty Range shows that the nine old bytes were not taken as the start of the archive.
  EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
  // The archive holds two entries, and the one whose last path part equals the requested file name
  // is installed.
  EXPECT_EQ(test::zipfx::read(target()), "#!/bin/sh\n");
  EXPECT_FALSE(fs::exists(folder() / "whisper-cli.zip"));
  EXPECT_TRUE(fs::exists(folder() / "whisper-cli.json"));
  ASSERT_FALSE(host.events().empty());
  EXPECT_EQ(host.events().back().name, "model:download-progress");
  // Progress counts the bytes of the archive and not those of the file taken out of it.
  EXPECT_EQ(host.events().back().payload.at("downloadedBytes"), server_.archive.size());

  auto missing = host.call_json("models_download", R"({"input": {"modelId": "whisper"}})");
  EXPECT_EQ(missing.error(),
            "invalid args `input` for command `models_download`: missing field `downloadUrl`");
}

TEST(InstallChildOutputTest, ForwardsLinesAndStopsOnCancel) {
  DownloadRecorder app;
  auto child =
      process::spawn({.program = "/bin/sh",
                      .args = {"-c", R"(printf 'abc  \r\n\n  def' >&2; printf 'out\n'; exit 3)"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  auto status = stream_child_output_to_window(*child, app, "child-model");
  ASSERT_TRUE(status.has_value()) << status.error();
  // A non-zero exit is a normal result here; the caller has to judge the code.
  EXPECT_EQ(*status, 3);
  std::vector<std::string> lines;
  for (const auto& e : app.events) {
    EXPECT_EQ(e.name, "model:download-log");
    EXPECT_EQ(e.payload.at("modelId"), "child-model");
    lines.push_back(e.payload.at("line").get<std::string>());
  }
  // The two streams are read side by side, so their lines may arrive in either order.
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"[stderr]   def", "[stderr] abc", "out"}));

  auto sleeper = process::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper.has_value());
  // Marked before the call, and the sleeper prints nothing for 30 seconds, so the cancel must be
  // seen without any output to wake the reader.
  cancel_download("child-model");
  auto cancelled = stream_child_output_to_window(*sleeper, app, "child-model");
  // Cleared before the assertions, since a failed one returns at once and there is no fixture to
  // clean up.
  clear_cancel("child-model");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "cancelled");
}

}  // namespace
}  // namespace corvane::models
