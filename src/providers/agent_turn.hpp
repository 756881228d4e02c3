#pragma once
// One parsed model reply of an agent loop: its text, the tools it calls and
// why it stopped. The Anthropic loop and the local engine's loop read their
// services' replies into it.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::ki::agent {

struct ToolUse {
  std::string id;
  std::string name;
  nlohmann::ordered_json input = nlohmann::ordered_json::object();
};

struct AgentTurn {
  std::string text;
  std::vector<ToolUse> tool_uses;
  std::string stop_reason;
};

}  // namespace nimbra::ki::agent
