/*
 * Checks how the per-user configuration and data folders are derived from the environment, with
 * the application's identifier appended as the last folder.
 */
#include "services/desktop/config_dir.hpp"

#include "common/env.hpp"

#include <gtest/gtest.h>

namespace {
using namespace corvane;
using namespace corvane::desktop;

class ConfigDir : public testing::Test {
 protected:
  // The tests change settings the whole process shares, so they are reset after every test.
  void TearDown() override { env::reset_for_tests(); }
};

TEST_F(ConfigDir, PrefersAnAbsoluteXdgFolder) {
  env::set("HOME", "/home/u");
  env::set("XDG_CONFIG_HOME", "/xdg/config");
  env::set("XDG_DATA_HOME", "/xdg/data");
  EXPECT_EQ(config_dir().value(), "/xdg/config/com.corvane.workspace");
  EXPECT_EQ(data_dir().value(), "/xdg/data/com.corvane.workspace");
}

TEST_F(ConfigDir, FallsBackToHomeWhenXdgIsUnsetOrRelative) {
  env::set("HOME", "/home/u");
  // One relative and one empty value, so the two lookups cover both ways of falling back to HOME.
  env::set("XDG_CONFIG_HOME", "relative/config");
  env::set("XDG_DATA_HOME", "");
  EXPECT_EQ(config_dir().value(), "/home/u/.config/com.corvane.workspace");
  EXPECT_EQ(data_dir().value(), "/home/u/.local/share/com.corvane.workspace");
}

TEST_F(ConfigDir, FailsWithoutAnAbsoluteHome) {
  env::set("XDG_CONFIG_HOME", "");
  env::set("XDG_DATA_HOME", "");
  // A relative HOME counts as unset, so both values end in the same message.
  for (const char* home : {"", "home/u"}) {
    env::set("HOME", home);
    EXPECT_EQ(config_dir().error(),
              "could not determine the configuration folder: HOME is not set");
    EXPECT_EQ(data_dir().error(), "could not determine the data folder: HOME is not set");
  }
}

}  // namespace
