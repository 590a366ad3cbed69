// Stopping a chat tool run through the real router: its processes end and
// its result says it was stopped.
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {
using namespace corvane;
namespace fs = std::filesystem;

TEST(ChatToolStop, EndsTheRunsProcessesAndNothingOfItRunsOn) {
  test::TempDir dir;
  test::TestHost host;
  const fs::path late = dir.path() / "late";
  json::Value args{
      {"name", "cli_exec"},
      {"input",
       {{"command", "echo started; (sleep 2; touch '" + late.string() + "') & exec sleep 30"}}},
      {"storagePath", dir.path().string()},
      {"trustLevel", "user_approved"},
      {"runId", "run-to-stop"}};
  std::optional<commands::Answer> answer;
  commands::Call call{.name = "chat_tool_execute", .payload = std::move(args)};
  call.reply = [&](commands::Answer a) { answer = std::move(a); };
  ASSERT_TRUE(host.router().route(std::move(call)));
  host.pump_until([](const auto& e) { return e.name == "tool:cli-output"; });

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host.call_json("chat_tool_stop", R"({"runId":"run-to-stop"})").value(), true);
  host.run_until([&] { return answer.has_value(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(*answer);
  const auto result = json::parse_value(answer->value().get<std::string>()).value();
  EXPECT_EQ(result["exit_code"], -1);
  EXPECT_EQ(result["stdout"], "started");
  EXPECT_EQ(result["stderr"], "Stopped by the user.");

  // The background job went with the run's process group.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(late));
  // A run that is over cannot be stopped.
  EXPECT_EQ(host.call_json("chat_tool_stop", R"({"runId":"run-to-stop"})").value(), false);
}

}  // namespace
