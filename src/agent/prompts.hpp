#pragma once
// The agent's system prompts: four constant German blocks and how each route
// puts them together with the open note and the conversation's own system text.

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::ki::prompts {

// Always first on every agent route.
extern const std::string_view BASE_ATTITUDE_PROMPT;
// The Anthropic and local-engine routes.
extern const std::string_view LOCAL_AGENT_PROMPT;
// The Claude Code route.
extern const std::string_view CC_AGENT_PROMPT;
// The local-engine route with web search on; begins with two line feeds.
extern const std::string_view WEB_TOOLS_PROMPT;

// The base block, a blank line and the Claude Code block.
std::string claude_code_system();

// The base and local agent blocks, the web block when `web_tools`, the line
// naming the open note and the conversation's joined system text.
std::string agent_system(bool web_tools, const std::optional<std::string>& note_path,
                         const std::optional<std::string>& conversation_system);

}  // namespace nimbra::ki::prompts
