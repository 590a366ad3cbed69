// The agent's `skill_read` tool.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <optional>
#include <string>

namespace corvane::tools::skill_read {

// The agent's `skill_read` tool: fetches a skill's guidance text from the chat
// server.

struct SkillReadInput {
  std::string skill_path;

  static std::expected<SkillReadInput, std::string> read(const json::Value& input);
};

// The chat server used when the call names none: a local server over plain
// HTTP on port 3456.
std::string default_chat_server_base();
// Replaces that default (tests point it at their own server).
void set_default_chat_server_base(std::string base);

// POSTs {"skill_path": ...} to "<base>/chat/read-skill" and answers the
// `content` text of the reply, or the server's error.
std::expected<std::string, std::string> run(const json::Value& input,
                                            const std::optional<std::string>& chat_server_base);

}  // namespace corvane::tools::skill_read
