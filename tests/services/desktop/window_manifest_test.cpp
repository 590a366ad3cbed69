/*
 * Checks the JSON manifest that remembers the labels of extra windows: making a label, then
 * loading, appending, removing and saving. Tests plant raw text in a temporary config folder and
 * compare the loaded labels, or the exact file text where it matters whether a write took place.
 */
#include "services/desktop/window_manifest.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

namespace {
using namespace corvane;
using namespace corvane::desktop;
using Labels = std::vector<std::string>;

class WindowManifest : public testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / kManifestFile; }
  void write(std::string_view text) const { ASSERT_TRUE(files::write_atomic(file(), text)); }
  std::string read() const { return files::read(file()).value(); }

  test::TempDir dir_;
};

TEST_F(WindowManifest, NewLabelsAreWinAndAUuid) {
  // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID; the hex
  // digits must be lower case.
  const std::regex shape("win-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = new_extra_label();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, new_extra_label());
}

TEST_F(WindowManifest, MissingFileReadsAsEmpty) {
  EXPECT_EQ(load_extra_labels(dir_.path()), Labels{});
}

TEST_F(WindowManifest, ReadsExtraLabelsInFileOrder) {
  for (const char* text : {R"({"labels": ["main", "win-a", "x", "win-a"], "other": 1})",
                           R"([["main", "win-a", "x", "win-a"]])"}) {
    write(text);
    EXPECT_EQ(load_extra_labels(dir_.path()), (Labels{"win-a", "win-a"})) << text;
  }
}

// One bad element or a repeated key empties the whole result instead of yielding a partial list.
// The array form needs the labels in an inner array, and a second inner array is refused.
TEST_F(WindowManifest, MalformedFilesReadAsEmpty) {
  for (const char* text :
       {R"({"other": 1})", "{}", R"({"labels": [1]})", R"({"labels": "win-a"})",
        R"({"labels": ["win-a"], "labels": ["win-b"]})", R"({"labels": ["win-a")", R"(["win-a"])",
        R"([["win-a"], ["win-b"]])", "null"}) {
    write(text);
    EXPECT_EQ(load_extra_labels(dir_.path()), Labels{}) << text;
  }
}

TEST_F(WindowManifest, AppendCreatesFolderAndFile) {
  const auto config = dir_.path() / "nested" / "config";
  ASSERT_TRUE(append_extra_label(config, "win-1"));
  EXPECT_EQ(files::read(config / kManifestFile).value(),
            "{\n  \"labels\": [\n    \"win-1\"\n  ]\n}");
}

TEST_F(WindowManifest, AppendAndRemoveWriteNothingWhenNothingChanges) {
  const std::string original = R"({"note": "left alone", "labels": ["main", "win-a"]})";
  write(original);
  ASSERT_TRUE(append_extra_label(dir_.path(), "win-a"));
  ASSERT_TRUE(append_extra_label(dir_.path(), "main"));
  ASSERT_TRUE(remove_extra_label(dir_.path(), "win-b"));
  // The "note" key and the one-line layout survive only if none of the three calls rewrites the
  // file.
  EXPECT_EQ(read(), original);

  const auto other = dir_.path() / "other";
  ASSERT_TRUE(append_extra_label(other, "main"));
  // Appending "main" has nothing to store, so not even the folder may be created.
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(WindowManifest, AppendKeepsOrderAndRemoveDropsEveryCopy) {
  write(R"({"labels": ["win-a", "win-b", "win-a"]})");
  ASSERT_TRUE(append_extra_label(dir_.path(), "win-c"));
  EXPECT_EQ(load_extra_labels(dir_.path()), (Labels{"win-a", "win-b", "win-a", "win-c"}));
  ASSERT_TRUE(remove_extra_label(dir_.path(), "win-a"));
  EXPECT_EQ(read(), "{\n  \"labels\": [\n    \"win-b\",\n    \"win-c\"\n  ]\n}");
}

TEST_F(WindowManifest, SaveReportsTheSystemError) {
  write("not a folder");
  // The manifest's own path is passed as the folder; being a plain file, it cannot hold another
  // file.
  EXPECT_EQ(save_extra_labels(file(), {"win-a"}).error(), "Not a directory (os error 20)");
}

// An append has to keep the labels already stored, so two overlapping ones could each write a list
// lacking the other's label.
TEST_F(WindowManifest, ConcurrentAppendsAllLand) {
  std::vector<std::thread> threads;
  Labels expected;
  for (int i = 0; i < 8; ++i) {
    expected.push_back("win-" + std::to_string(i));
    // The label is copied into the closure, since a later push_back may move the strings while the
    // thread runs.
    threads.emplace_back(
        [this, label = expected.back()] { EXPECT_TRUE(append_extra_label(dir_.path(), label)); });
  }
  for (auto& t : threads) t.join();
  auto labels = load_extra_labels(dir_.path());
  // Threads finish in any order; win-0 to win-7 are already sorted in the expected list.
  std::ranges::sort(labels);
  EXPECT_EQ(labels, expected);
}

}  // namespace
