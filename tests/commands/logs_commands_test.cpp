// The usage log commands through the real router.
#include "common/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace {
using namespace corvane;
using corvane::test::TempDir;
using corvane::test::TestHost;
namespace fs = std::filesystem;

TEST(LogsCommands, TwoAddsInOneMillisecondAreBothListedNewestFirst) {
  TempDir dir;
  TestHost host;
  // The same arguments serve both calls, so the two entries can differ only in what the command
  // adds itself, the id and the timestamp.
  json::Value args{
      {"storagePath", dir.path().string()},
      {"input",
       {{"provider", "p"},
        {"model", "m"},
        {"cost", {{"totalCostUsd", 1}, {"costPerInputToken", 0}, {"costPerOutputToken", 0}}}}}};
  auto first = host.call("logs_add", args);
  auto second = host.call("logs_add", args);
  // Both results are dereferenced below, so a failed call has to stop the test here.
  ASSERT_TRUE(first && second);
  // The reply carries the file's members with the keys in ascending order.
  EXPECT_EQ(json::dump_compact(*second),
            R"({"cost":{"costPerInputToken":0.0,"costPerOutputToken":0.0,"totalCostUsd":1.0},)"
            R"("id":")" +
                (*second)["id"].get<std::string>() +
                R"(","model":"m","provider":"p","timestamp":")" +
                (*second)["timestamp"].get<std::string>() + R"("})");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "logs")) {
    ++files;
    const auto stored = json::parse_value(files::read(e.path()).value()).value();
    // Folder iteration has no fixed order, so each file may match either reply.
    EXPECT_TRUE(stored == json::to_value(*first) || stored == json::to_value(*second));
  }
  // Had both adds chosen the same file name, the second would have replaced the first and left one
  // file.
  EXPECT_EQ(files, 2u);

  auto list = host.call_json("logs_list", R"({"storagePath":")" + dir.path().string() + R"("})");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The later add comes first even when both timestamps are equal.
  EXPECT_EQ((*list)[0], *second);
  EXPECT_EQ((*list)[1], *first);
}

TEST(LogsCommands, ArgumentErrorsWriteNothing) {
  TempDir dir;
  TestHost host;
  // A bare JSON member without braces, so that each case can put more members after it.
  const std::string root = R"("storagePath":")" + dir.path().string() + R"(")";
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  } cases[] = {
      {"logs_add", "{" + root + "}", "command logs_add missing required key input"},
      {"logs_add", "{" + root + R"(,"input":{"provider":"p"}})",
       "invalid args `input` for command `logs_add`: missing field `model`"},
      {"logs_add", "{" + root + R"(,"input":{"provider":"p","model":"m","inputLength":-1}})",
       "invalid args `input` for command `logs_add`: invalid value: integer `-1`, expected usize"},
      {"logs_list", "{" + root + R"(,"limit":1.5})",
       "invalid args `limit` for command `logs_list`: invalid type: floating point `1.5`, "
       "expected usize"},
      {"logs_list", "{" + root + R"(,"limit":-2})",
       "invalid args `limit` for command `logs_list`: invalid value: integer `-2`, expected usize"},
  };
  // A number of the wrong kind and one out of range are told apart: 1.5 is an "invalid type", -2
  // an "invalid value".
  for (const auto& c : cases) {
    auto a = host.call_json(c.command, c.args);
    ASSERT_FALSE(a) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  // Arguments are checked before anything touches the disk, so not even the folder is made.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

}  // namespace
