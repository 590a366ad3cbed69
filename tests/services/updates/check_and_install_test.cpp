/*
 * Drives the updater against an HTTP server on loopback: check reads the feed, download fetches
 * and verifies the package it names, and install hands the bytes to an installer. FeedServer
 * answers from fields that a test fills in beforehand, and FakeInstaller records bytes where a
 * real one would install them. The order matters in the tests: the package is set first, then
 * offer signs it and writes the feed, then the updater is asked. The last test builds its updater
 * from load_settings instead, to see which sources can name a feed.
 */
#include "services/updates/check_and_install.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "services/desktop/dotenv.hpp"
#include "support/cleared_env.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace corvane::updates {
namespace {

using namespace std::chrono_literals;
using test::SigningKey;

// Repeatable bytes, so the same package can be built again from its size. `i * 13` alone repeats
// every 256 bytes, which would make all 4096-byte chunks equal and hide a lost or swapped one. The
// `i / 97` term shifts the pattern: byte 0 is 0, byte 256 is 2.
std::string package_bytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + i / 97);
  return s;
}

// The feed and its packages on loopback.
class FeedServer {
 public:
  // Assigning a shorter list such as `{204, ""}` also puts the delay back to zero, so nothing
  // lingers from an earlier reply.
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  FeedServer() {
    server_.Get("/download/latest.json",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // The reply is copied under the lock and the delay is slept outside it, so
                  // accepts() and accept_count() do not block while a slow answer is pending.
                  Reply r;
                  {
                    std::lock_guard lock(mutex_);
                    accepts_.push_back(req.get_header_value("Accept"));
                    // Reading the header's value yields one of them even if several were sent; the
                    // count is what reveals a duplicate.
                    accept_count_ = req.get_header_value_count("Accept");
                    r = feed;
                  }
                  if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
                  res.status = r.status;
                  // A 204 answer has no body by definition, so none is set.
                  if (r.status != 204) res.set_content(r.body, "application/json");
                });
    server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the status is chosen, so requests answered with an error count too.
      ++package_requests_;
      res.status = package_status;
      res.set_content(package, "application/octet-stream");
    });
    // Without a length: the body comes in chunks until it ends.
    server_.Get("/pkg-chunked", [this](const httplib::Request&, httplib::Response& res) {
      ++package_requests_;
      // The provider is called again and again with the number of bytes sent so far. A package of
      // 50,000 bytes goes out as twelve chunks of 4096 and one of 848; the next call finds nothing
      // left and ends the body.
      res.set_chunked_content_provider(
          "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
            if (offset < package.size()) {
              const size_t n = std::min<size_t>(4096, package.size() - offset);
              sink.write(package.data() + offset, n);
            } else {
              sink.done();
            }
            // Returning false would abort the transfer instead of continuing it.
            return true;
          });
    });
    // Taking any free port avoids clashes with other servers. It is bound before the thread
    // starts, so url() is usable as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FeedServer() {
    // Stopping makes the blocking listen call return, without which the join would wait forever.
    // The join is needed because destroying a running std::thread ends the program.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> accepts() {
    std::lock_guard lock(mutex_);
    return accepts_;
  }
  size_t accept_count() {
    std::lock_guard lock(mutex_);
    return accept_count_;
  }
  int package_requests() const { return package_requests_; }

  // The handlers read these fields on the server's threads, so change them between requests and
  // not during one.
  Reply feed;
  std::string package;
  int package_status = 200;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> accepts_;
  size_t accept_count_ = 0;
  std::atomic<int> package_requests_{0};
};

class FakeInstaller final : public PackageInstaller {
 public:
  std::expected<void, std::string> install(std::string_view package) override {
    // Recorded before `fail` is looked at, so the list counts attempts, including failed ones. The
    // bytes are copied because the view only borrows them.
    installed.emplace_back(package);
    if (fail) return std::unexpected(std::string("disk full"));
    return {};
  }
  std::vector<std::string> installed;
  bool fail = false;
};

class UpdaterTest : public ::testing::Test {
 protected:
  Updater make(uint64_t cap = kMaxPackageBytes) {
    auto installer = std::make_unique<FakeInstaller>();
    // The pointer is taken before ownership moves into the Updater. It is valid only while that
    // Updater lives, and the next make() points it at a new installer.
    installer_ = installer.get();
    UpdaterOptions options;
    options.max_package_bytes = cap;
    return Updater(Settings{server_.url("/download/latest.json"), key_.public_key()},
                   *parse_version("0.1.1"), "linux-x86_64", std::move(installer), options);
  }

  // A feed offering `version` with the package at `path`, signed by `signer`.
  void offer(const std::string& version, const std::string& path, const SigningKey& signer,
             std::optional<std::string> signed_bytes = std::nullopt) {
    // Signs the package as it is at this moment unless other bytes are given, so server_.package
    // has to be set before this call.
    const std::string sig = test::base64(signer.sign(signed_bytes.value_or(server_.package)));
    server_.feed.body = R"({"version": ")" + version +
                        R"(", "notes": "n", "platforms": {"linux-x86_64": {"url": ")" +
                        server_.url(path) + R"(", "signature": ")" + sig + R"("}}})";
  }

  FeedServer server_;
  SigningKey key_;
  FakeInstaller* installer_ = nullptr;
};

TEST_F(UpdaterTest, CheckReadsTheFeedsAnswer) {
  auto updater = make();
  // The "same" row has no url and is still no error, since nothing is offered. The newer version
  // that lacks this platform is an error. "v0.2.0" comes back without its prefix.
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* version;  // offered; nullptr: none
    const char* error;
  } cases[] = {
      {"no content", 204, "", nullptr, nullptr},
      {"newer", 200, R"({"version": "v0.2.0", "url": "https://u.test/p", "signature": "c2ln"})",
       "0.2.0", nullptr},
      {"same", 200, R"({"version": "0.1.1"})", nullptr, nullptr},
      {"server error", 500, "{}", nullptr, "the update feed answered 500 Internal Server Error"},
      {"not found", 404, "", nullptr, "the update feed answered 404 Not Found"},
      {"invalid document", 200, "nope", nullptr, "invalid update feed"},
      {"another platform only", 200,
       R"({"version": "0.2.0", "platforms": {"darwin-aarch64": {"url": "https://u.test/p", "signature": "c2ln"}}})",
       nullptr, "for linux-x86_64"},
  };
  // One updater serves all the rows, so a failed check must not spoil the next one.
  for (const auto& c : cases) {
    server_.feed = {c.status, c.body};
    auto r = updater.check(5s);
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    } else if (c.version == nullptr) {
      // There are two layers here: `r` says whether the check worked, `*r` whether it found an
      // update. Being up to date is a success that holds nothing.
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_FALSE(*r) << c.name;
    } else {
      ASSERT_TRUE(r && *r) << c.name;
      EXPECT_EQ((*r)->version, c.version);
      EXPECT_EQ((*r)->current_version, "0.1.1");
    }
  }
  for (const auto& accept : server_.accepts()) EXPECT_EQ(accept, "application/json");

  // The caller's own Accept header replaces it.
  server_.feed = {204, ""};
  // The name is given in lower case on purpose of matching: header names ignore case, so this must
  // replace the default instead of being sent beside it, which the count below confirms.
  ASSERT_TRUE(updater.check(5s, {{"accept", "text/plain"}}));
  EXPECT_EQ(server_.accepts().back(), "text/plain");
  EXPECT_EQ(server_.accept_count(), 1u);
}

TEST_F(UpdaterTest, CheckEndsAtTheCallersTimeOut) {
  auto updater = make();
  server_.feed = {200, R"({"version": "0.2.0"})", 900ms};
  const auto start = std::chrono::steady_clock::now();
  auto r = updater.check(150ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("checking for updates failed"), std::string::npos) << r.error();
  // The limit lies between the 150 ms time-out and the 900 ms delay, so passing it shows that the
  // check gave up and did not wait for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
}

TEST_F(UpdaterTest, OnlyVerifiedPackagesAreInstalled) {
  const SigningKey stranger;
  struct Case {
    const char* name;
    size_t size;
    const char* path;
    const SigningKey* signer;
    bool sign_other_bytes;
    int status;
    // An announced size of 5000 can be refused against 4096 from the header alone. The chunked
    // package announces nothing, so passing 20,000 can be noticed only by counting the bytes as
    // they arrive.
    uint64_t cap;
    const char* error;
  } cases[] = {
      {"signed package", 300'000, "/pkg", &key_, false, 200, kMaxPackageBytes, nullptr},
      {"signed, without a length", 300'000, "/pkg-chunked", &key_, false, 200, kMaxPackageBytes,
       nullptr},
      {"empty package", 0, "/pkg", &key_, false, 200, kMaxPackageBytes, nullptr},
      {"signature of other bytes", 300'000, "/pkg", &key_, true, 200, kMaxPackageBytes,
       "failed verification: the signature does not match"},
      {"another key", 300'000, "/pkg", &stranger, false, 200, kMaxPackageBytes,
       "failed verification: the signature was made with key"},
      {"missing package", 10, "/pkg", &key_, false, 404, kMaxPackageBytes,
       "the server answered 404 Not Found"},
      {"over the cap, announced", 5000, "/pkg", &key_, false, 200, 4096,
       "the update package is larger than 4096 bytes"},
      {"over the cap, unannounced", 50'000, "/pkg-chunked", &key_, false, 200, 20'000,
       "the update package is larger than 20000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.package = package_bytes(c.size);
    server_.package_status = c.status;
    // For the mismatch row the right key signs a package one byte longer, so the key is accepted
    // and only the content differs.
    offer("0.1.2", c.path, *c.signer,
          c.sign_other_bytes ? std::optional(package_bytes(c.size + 1)) : std::nullopt);
    // Each row needs a new updater: the first one installs 0.1.2, and an updater that has
    // installed a version does not offer it again.
    auto updater = make(c.cap);
    auto update = updater.check(5s);
    ASSERT_TRUE(update && *update);

    // Starts at a size that no row uses, so the empty total expected for the chunked package can
    // come only from the event.
    std::optional<uint64_t> total = 12345;
    size_t received = 0;
    int started = 0;
    int finished = 0;
    DownloadEvents events{
        .started = [&](std::optional<uint64_t> t) { total = t, ++started; },
        .chunk = [&](size_t n) { received += n; },
        .finished = [&] { ++finished; },
    };
    auto package = updater.download(**update, events);
    if (c.error != nullptr) {
      ASSERT_FALSE(package);
      EXPECT_NE(package.error().find(c.error), std::string::npos) << package.error();
      EXPECT_TRUE(installer_->installed.empty());
      continue;
    }
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(received, c.size);
    EXPECT_EQ(total,
              std::string_view(c.path) == "/pkg" ? std::optional<uint64_t>(c.size) : std::nullopt);
    ASSERT_TRUE(updater.install(**update, *package));
    ASSERT_EQ(installer_->installed.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print both packages, up to 300,000
    // bytes each.
    EXPECT_TRUE(installer_->installed[0] == server_.package);
  }
}

TEST_F(UpdaterTest, SignatureProblemsStopBeforeTheDownload) {
  server_.package = package_bytes(1000);
  auto updater = make();
  // The first signature cannot be decoded at all; the second is valid base64 but its text is not a
  // usable signature.
  for (const std::string& signature :
       {std::string("not base64!"), test::base64("untrusted comment: x\nAAAA\n")}) {
    server_.feed.body = R"({"version": "0.2.0", "url": ")" + server_.url("/pkg") +
                        R"(", "signature": ")" + signature + R"("})";
    auto update = updater.check(5s);
    // The check still offers the update, because a bad signature is reported by download and not
    // here.
    ASSERT_TRUE(update && *update);
    auto package = updater.download(**update);
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().find("the update's signature"), std::string::npos) << package.error();
  }
  // Still zero after both rounds, which shows that the signature is read before any package bytes
  // are requested.
  EXPECT_EQ(server_.package_requests(), 0);
}

TEST_F(UpdaterTest, PackagesComeOverHttpsOrFromLoopbackOnly) {
  auto updater = make();
  // Filled in by hand because the feed plays no part here. The signature is well formed, so the
  // plain http address is what has to stop the download.
  Update update;
  update.version = "0.2.0";
  update.url = "http://updates.example.test/pkg";
  update.signature = test::base64(key_.sign("x"));
  auto package = updater.download(update);
  ASSERT_FALSE(package);
  EXPECT_NE(package.error().find("updates are fetched over https only"), std::string::npos)
      << package.error();
}

TEST_F(UpdaterTest, AnInstalledVersionIsNotOfferedAgain) {
  server_.package = package_bytes(2000);
  offer("0.1.2", "/pkg", key_);
  auto updater = make();
  auto update = updater.check(5s);
  ASSERT_TRUE(update && *update);
  auto package = updater.download(**update);
  ASSERT_TRUE(package);

  installer_->fail = true;
  auto failed = updater.install(**update, *package);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "installing the update failed: disk full");
  // The updater must note a version as installed only once the installer succeeds; otherwise a
  // full disk would hide the update from later checks.
  ASSERT_TRUE(updater.check(5s).value().has_value()) << "a failed install changes nothing";

  installer_->fail = false;
  ASSERT_TRUE(updater.install(**update, *package));
  // The feed still names 0.1.2, so the empty answer comes from what the updater remembers of the
  // install.
  auto again = updater.check(5s);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  offer("0.1.3", "/pkg", key_);
  again = updater.check(5s);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->version, "0.1.3");
  // Installing changes what is offered next, but the version reported as current stays the one the
  // updater was built with.
  EXPECT_EQ((*again)->current_version, "0.1.1");
}

// A .env naming a loopback feed and its key, wherever the program starts
// from, never makes the updater ask that feed: the update settings come from
// the environment the program was started with (or the build) only. The last
// case shows the same feed asked when the environment names it.
TEST_F(UpdaterTest, AFeedNamedInADotenvIsNeverAsked) {
  offer("0.1.2", "/pkg", key_);
  struct Case {
    const char* start;  // where the program starts, under the temporary folder
    bool feed_in_environment;
  };
  for (const Case c : {Case{"project", false}, Case{"project/sub", false}, Case{"outside", false},
                       Case{"project", true}}) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "project" / ".corvane");
    std::filesystem::create_directories(dir.path() / "project" / "sub");
    std::filesystem::create_directories(dir.path() / "outside");
    ASSERT_TRUE(
        files::write_atomic(dir.path() / c.start / ".env",
                            fmt::format("CORVANE_UPDATE_ENDPOINT={}\nCORVANE_UPDATE_PUBKEY={}\n",
                                        server_.url("/download/latest.json"), key_.setting())));
    // These steps imitate a program start, and their order matters: both variables are cleared,
    // the env state is reset, the environment is filled in if the case asks for it, and only then
    // is the .env read.
    test::ClearedEnv cleared({"CORVANE_UPDATE_ENDPOINT", "CORVANE_UPDATE_PUBKEY"});
    env::reset_for_tests();
    if (c.feed_in_environment) {
      ::setenv("CORVANE_UPDATE_ENDPOINT", server_.url("/download/latest.json").c_str(), 1);
      ::setenv("CORVANE_UPDATE_PUBKEY", key_.setting().c_str(), 1);
    }
    {
      // The loader works from the current folder, so the change of folder is confined to this
      // block and the settings are read after it.
      test::ScopedCwd cwd(dir.path() / c.start);
      (void)desktop::load_dotenv_from_current_dir();
    }
    // The server is shared by all the cases and its list keeps growing, so each case compares
    // against its own starting count.
    const size_t asked_before = server_.accepts().size();
    auto settings = load_settings();
    ASSERT_TRUE(settings) << settings.error();
    // Settings may be absent or name another feed; comparing the endpoint keeps the test from
    // contacting any server but its own.
    if (*settings && (*settings)->endpoint == server_.url("/download/latest.json")) {
      Updater updater(**settings, *parse_version("0.1.1"), "linux-x86_64",
                      std::make_unique<FakeInstaller>());
      (void)updater.check(5s);
    }
    EXPECT_EQ(server_.accepts().size() - asked_before, c.feed_in_environment ? 1u : 0u) << c.start;
  }
}

}  // namespace
}  // namespace corvane::updates
