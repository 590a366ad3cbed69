/*
 * Checks that window geometry and flags survive a trip through a JSON file in a config folder, and
 * how fresh states are merged into saved ones. The file tests run against a temporary folder: they
 * write through the save call or as raw text, load the result and compare labels and field tuples.
 * The record test covers the whole path of load, merge by flags and save, so a failure there with
 * the other tests passing points at how those steps are joined.
 */
#include "services/desktop/window_state.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace {
using namespace corvane;
using namespace corvane::desktop;

// Packs the state into a tuple so that EXPECT_EQ can compare it in one go. A field added to
// WindowState must be added here too, or these comparisons will not notice it.
auto fields(const WindowState& s) {
  return std::tuple(s.width, s.height, s.x, s.y, s.maximized, s.visible, s.decorated, s.fullscreen);
}

// Keeps the iteration order of the container, so comparing the result also checks that labels come
// out sorted.
std::vector<std::string> labels(const WindowStates& states) {
  std::vector<std::string> out;
  for (const auto& [label, state] : states) out.push_back(label);
  return out;
}

// kSaved and kCurrent differ in all eight fields, so a merge that takes a field from the wrong
// side is bound to show.
constexpr WindowState kSaved{800, 600, 10, 20, false, true, true, false};
constexpr WindowState kCurrent{1024, 768, -5, 40, true, false, false, true};

class WindowStateFile : public testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / kWindowStateFile; }
  void write(std::string_view text) const { ASSERT_TRUE(files::write_atomic(file(), text)); }

  test::TempDir dir_;
};

TEST_F(WindowStateFile, SavesSortedPrettyRecordsAndLoadsThemBack) {
  // Neither folder level exists yet, so saving has to create both.
  const auto config = dir_.path() / "new" / "config";
  const WindowStates states{{"main", kSaved}, {"editor", kCurrent}};
  ASSERT_TRUE(save_window_states(config, states));
  // Compared byte for byte: labels are sorted, but fields keep a fixed order that is not
  // alphabetical, with two-space indents and no newline at the end.
  EXPECT_EQ(files::read(config / kWindowStateFile).value(),
            R"({
  "editor": {
    "width": 1024,
    "height": 768,
    "x": -5,
    "y": 40,
    "maximized": true,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  },
  "main": {
    "width": 800,
    "height": 600,
    "x": 10,
    "y": 20,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
  const auto loaded = load_window_states(config);
  ASSERT_EQ(labels(loaded), (std::vector<std::string>{"editor", "main"}));
  EXPECT_EQ(fields(loaded.at("editor")), fields(kCurrent));
  EXPECT_EQ(fields(loaded.at("main")), fields(kSaved));
}

TEST_F(WindowStateFile, MalformedFilesReadAsEmptyAndBadRecordsAreSkipped) {
  EXPECT_TRUE(load_window_states(dir_.path()).empty());
  for (const auto* text : {"", "{", "[]", "null", R"("main")"}) {
    write(text);
    EXPECT_TRUE(load_window_states(dir_.path()).empty()) << text;
  }

  // Stops before "decorated" and "fullscreen" so that the records below can complete it rightly or
  // wrongly.
  const std::string good =
      R"("width": 800, "height": 600, "x": 1, "y": 2, "maximized": false, "visible": true)";
  // An unknown key does no harm, but a missing field, a wrong type, a fraction, a zero or negative
  // size or a non-object drops that record alone. The x of 4294967296 is 2^32, which a careless
  // cast to 32 bits would turn into a plausible 0.
  write(R"({
    "main": {)" +
        good + R"(, "decorated": true, "fullscreen": false, "extra": 1},
    "missing": {)" +
        good + R"(, "decorated": true},
    "text": {)" +
        good + R"(, "decorated": "yes", "fullscreen": false},
    "float": {"width": 800.5, "height": 600, "x": 1, "y": 2, "maximized": false,
              "visible": true, "decorated": true, "fullscreen": false},
    "zero": {"width": 0, "height": 600, "x": 1, "y": 2, "maximized": false,
             "visible": true, "decorated": true, "fullscreen": false},
    "negative": {"width": 800, "height": -1, "x": 1, "y": 2, "maximized": false,
                 "visible": true, "decorated": true, "fullscreen": false},
    "huge": {"width": 800, "height": 600, "x": 4294967296, "y": 2, "maximized": false,
             "visible": true, "decorated": true, "fullscreen": false},
    "list": [800, 600]
  })");
  const auto loaded = load_window_states(dir_.path());
  ASSERT_EQ(labels(loaded), std::vector<std::string>{"main"});
  EXPECT_EQ(fields(loaded.at("main")),
            fields(WindowState{800, 600, 1, 2, false, true, true, false}));
}

TEST(WindowState, MergeTakesTheFlaggedPartsFromCurrent) {
  struct Case {
    uint32_t flags;
    WindowState expected;
  };
  const Case cases[] = {
      {0, kSaved},
      {kStateSize, {1024, 768, 10, 20, false, true, true, false}},
      {kStatePosition, {800, 600, -5, 40, false, true, true, false}},
      {kStateMaximized | kStateVisible, {800, 600, 10, 20, true, false, true, false}},
      {kStateDecorations | kStateFullscreen, {800, 600, 10, 20, false, true, false, true}},
      {kStateAll, kCurrent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fields(merge_window_state(kSaved, kCurrent, c.flags)), fields(c.expected)) << c.flags;
  }
  // With nothing saved there is nothing to merge with, so the current state is taken whole
  // although the flags name the size alone.
  EXPECT_EQ(fields(merge_window_state(std::nullopt, kCurrent, kStateSize)), fields(kCurrent));
}

TEST_F(WindowStateFile, RecordUpdatesTheGivenLabelsAndKeepsTheOthers) {
  ASSERT_TRUE(save_window_states(dir_.path(), {{"main", kSaved}, {"other", kSaved}}));
  ASSERT_TRUE(
      record_window_states(dir_.path(), {{"main", kCurrent}, {"new", kCurrent}}, kStateSize));
  const auto loaded = load_window_states(dir_.path());
  ASSERT_EQ(labels(loaded), (std::vector<std::string>{"main", "new", "other"}));
  // The size comes from kCurrent; position and switches stay as saved, because just kStateSize was
  // passed.
  EXPECT_EQ(fields(loaded.at("main")),
            fields(WindowState{1024, 768, 10, 20, false, true, true, false}));
  EXPECT_EQ(fields(loaded.at("new")), fields(kCurrent));
  EXPECT_EQ(fields(loaded.at("other")), fields(kSaved));
}

}  // namespace
