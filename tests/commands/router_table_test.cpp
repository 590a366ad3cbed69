// The router's table: every command the page can call, with the argument keys
// it reads in decoding order and how it runs.
#include "support/test_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {
using corvane::commands::Router;
using enum Router::Delivery;

// What the router is expected to report for one command. The rows are written by hand and not
// taken from the router, so adding, removing or changing a command means changing its row too.
struct Row {
  std::string name;
  // Both order and spelling count. `session_store_set_tool_status` reads "storage_path" and
  // "tool_use_id", while other rows use "storagePath" and "toolUseId". An empty list stands for a
  // command that reads no arguments, such as `models_platform`.
  std::vector<std::string> keys;
  // kImmediate commands run on the thread that delivers the call and kTask commands do not, so a
  // change here moves a command's body to another thread.
  Router::Delivery delivery;
};

// clang-format off
const std::vector<Row> kTable = {
    {"storage_path_get", {"storagePath"}, kTask},
    {"storage_path_set", {"storagePath"}, kTask},
    {"config_get", {"storagePath"}, kTask},
    {"config_set", {"storagePath", "input"}, kTask},
    {"recent_basis_record", {"path"}, kImmediate},
    {"chat_tool_execute", {"name", "input", "storagePath", "llmServerUrl", "trustLevel", "sessionId", "runId", "window"}, kTask},
    {"chat_tool_stop", {"runId"}, kImmediate},
    {"project_runs_ask", {"path"}, kTask},
    {"chat_tool_format_display", {"name", "input", "forApproval"}, kImmediate},
    {"chat_tool_format_explanation", {"name", "input"}, kTask},
    {"workflow_list", {"storagePath"}, kTask},
    {"workflow_get", {"storagePath", "sessionId", "workflowId"}, kTask},
    {"workflow_delete", {"storagePath", "sessionId", "workflowId"}, kTask},
    {"workflow_run_step", {"storagePath", "sessionId", "workflowId", "stepIndex", "inputs", "digest"}, kTask},
    {"workflow_run", {"storagePath", "sessionId", "workflowId", "inputs", "runId", "digest"}, kTask},
    {"session_store_list", {"storagePath"}, kTask},
    {"session_store_get", {"storagePath", "id"}, kTask},
    {"session_store_create", {"storagePath", "model"}, kTask},
    {"session_store_update", {"storagePath", "id", "model"}, kTask},
    {"session_store_delete", {"storagePath", "id"}, kTask},
    {"session_store_append_message", {"storagePath", "id", "role", "content", "cutOff", "stopped"}, kTask},
    {"session_store_take_back_message", {"storagePath", "id", "role", "content"}, kTask},
    {"chat_exchange_claim", {"storagePath", "id", "holder", "window"}, kImmediate},
    {"chat_exchange_release", {"storagePath", "id", "holder"}, kImmediate},
    {"session_store_append_tool", {"storagePath", "id", "tool", "automatic"}, kTask},
    {"session_store_append_tool_log", {"storagePath", "id", "entry"}, kTask},
    {"session_store_replace_tool_with_log", {"storagePath", "id", "toolUseId", "entry"}, kTask},
    {"session_store_set_tool_status", {"storage_path", "id", "tool_use_id", "status", "output", "window"},
     kTask},
    {"chat_pending_save", {"storagePath", "sessionId", "state"}, kTask},
    {"chat_pending_load", {"storagePath", "sessionId"}, kTask},
    {"chat_pending_delete", {"storagePath", "sessionId"}, kTask},
    {"chat_window_loaded", {"window"}, kImmediate},
    {"logs_add", {"storagePath", "input"}, kTask},
    {"logs_list", {"storagePath", "limit"}, kTask},
    {"models_fetch_catalog", {}, kTask},
    {"models_list_installed", {}, kTask},
    {"models_detect_tools", {}, kTask},
    {"models_platform", {}, kTask},
    {"models_chat_available_catalog_ids", {}, kTask},
    {"models_download", {"input"}, kTask},
    {"models_cancel_download", {"modelId"}, kTask},
    {"models_delete", {"modelId", "category", "quantId"}, kTask},
    {"models_install_options", {"modelId"}, kTask},
    {"models_check_tool_status", {"modelId"}, kTask},
    {"models_check_runtime_dep", {"depId"}, kTask},
    {"models_install_runtime_dep_in_app", {"depId"}, kTask},
    {"models_read_executor_readme", {"executorId"}, kTask},
    {"models_resolve_command_to_model_id", {"command"}, kTask},
    {"catalog_fetch_model_manifest", {"input"}, kTask},
    {"models_run", {"storagePath", "input"}, kTask},
    {"models_run_tool", {"storagePath", "input"}, kTask},
    {"package_managers_detect", {}, kTask},
    {"package_managers_run_install", {"managerId"}, kImmediate},
    {"package_managers_open_install_url", {"url"}, kTask},
    {"fs_list_dir", {"path"}, kTask},
    {"fs_create_dir", {"path", "project", "leaveProject"}, kTask},
    {"move_to_trash", {"path", "project", "leaveProject"}, kTask},
    {"reveal_in_finder", {"path", "project", "leaveProject"}, kTask},
    {"open_external_url", {"url"}, kTask},
    {"open_file_with_default_app", {"path", "project", "leaveProject"}, kTask},
    {"skills_cli_find", {"query"}, kTask},
    {"global_skills_list_available", {}, kTask},
    {"global_skills_list_installed", {"storagePath"}, kTask},
    {"global_skills_install", {"storagePath", "skillName"}, kTask},
    {"global_skills_uninstall", {"storagePath", "name"}, kTask},
    {"global_skills_get_config", {"storagePath", "name"}, kTask},
    {"global_skills_set_config", {"storagePath", "name", "config"}, kTask},
    {"global_skills_get_manifest", {"storagePath", "name"}, kTask},
    {"global_skills_is_configured", {"storagePath", "name"}, kTask},
    {"skills_install_from_github", {"storagePath", "owner", "repo", "path", "skillName", "shortName"}, kTask},
};
// clang-format on

TEST(RouterTable, EveryCommandWithItsKeysAndDelivery) {
  // The host brings the router with its real commands already registered; this test adds none of
  // its own, since an extra name would fail the comparison below.
  corvane::test::TestHost host;
  const Router& router = host.router();

  // Collects the names for two purposes: it reveals a row written twice, and it keeps them sorted,
  // as set_difference below requires.
  std::set<std::string> listed;
  for (const auto& row : kTable) {
    // insert() answers false in `second` when the name is already there. The check is not fatal,
    // so the remaining rows are still compared and a single run shows every mismatch.
    EXPECT_TRUE(listed.insert(row.name).second) << "listed twice: " << row.name;
    // The router answers an optional, and an empty one equals no key list. A row whose command is
    // not registered therefore fails here without an empty optional being read. Vectors compare
    // element by element, so {"id", "storagePath"} would not match {"storagePath", "id"}.
    EXPECT_EQ(router.keys(row.name), row.keys) << row.name;
    EXPECT_EQ(router.delivery(row.name), row.delivery) << row.name;
  }
  // Counts distinct names, so a row lost by accident is noticed even if its command was removed
  // from the router at the same time. The number has to change with every command added or taken
  // away.
  EXPECT_EQ(listed.size(), 70u);

  const auto names = router.names();
  // names() promises no order here, so its result goes into a set before the comparison.
  const std::set<std::string> registered(names.begin(), names.end());
  std::vector<std::string> missing, extra;
  // The loop above starts from the table and so cannot see a command the table lacks; comparing in
  // both directions closes that gap. `missing` takes names in the table that the router does not
  // know, and `extra` takes names the router knows without a row.
  std::ranges::set_difference(listed, registered, std::back_inserter(missing));
  std::ranges::set_difference(registered, listed, std::back_inserter(extra));
  // Comparing with an empty vector, instead of asking empty(), makes a failure print the names
  // concerned.
  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(extra, std::vector<std::string>{});

  // An unknown command answers no value at all, which differs from the empty list of a known
  // command without keys. Callers can tell the two apart.
  EXPECT_EQ(router.keys("no_such_command"), std::nullopt);
  EXPECT_EQ(router.delivery("no_such_command"), std::nullopt);
}

}  // namespace
