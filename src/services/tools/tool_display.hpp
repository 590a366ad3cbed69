// What the interface shows before a tool call of the assistant runs.
#pragma once

// What the interface shows before a tool call of the chat assistant runs: a
// one-line label and, on the approval card, a short markdown explanation.
// Neither fails: an unreadable tool input gives a fixed fallback text.

#include "common/json.hpp"

#include <optional>
#include <string>

namespace corvane::tools {

// The line made from an input that reads as its tool's input; none when it
// does not (or, for a tool whose line shows what it runs, names nothing to run),
// so nothing can be shown for approval.
std::optional<std::string> shown_command_line(const std::string& name, const json::Value& input);

// The label, the tool's name when the input does not read; reads no network (the only file access
// is the interpreter lookup of a Python call).
std::string format_tool_command_display(const std::string& name, const json::Value& input);

// The explanation; a shell call without a summary may request the catalog.
std::string format_tool_explanation(const std::string& name, const json::Value& input);

}  // namespace corvane::tools
