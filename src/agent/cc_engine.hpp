#pragma once
// The Claude Code command-line agent run once per request: its command line
// for the three modes, the deny list that keeps it away from private notes
// and the program's own folder, and the run itself, which reads its
// stream-json lines while it works and decides the request's result.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_tools.hpp"
#include "providers/cancel.hpp"
#include "providers/ki_error.hpp"
#include "providers/stream_lines.hpp"

namespace nimbra::ki::cc_engine {

// Chat forbids every tool; ReadOnly allows reading; Edit accepts file edits.
enum class EngineMode : uint8_t { Chat = 0, ReadOnly = 1, Edit = 2 };

// How long a run may take, whatever it prints.
inline constexpr std::chrono::milliseconds kDeadline{std::chrono::seconds(300)};
// The longest single argument the kernel passes to a program (MAX_ARG_STRLEN
// less its terminating zero).
inline constexpr size_t kMaxArgBytes = 131071;

// One deny rule's path: `* ? [ ] { } \` escaped by a backslash, so a note
// named "[Entwurf] Brief.md" is that note and no character class.
std::string rule_path(std::string_view vault_relative);

// {"permissions":{"deny":[...]}}, compact: the six rules Read, Grep, Glob,
// Edit, MultiEdit and Write for ".nimbra/**" and then for each path in order;
// a path ending in "/" is a folder, denied itself and with all beneath it.
std::string deny_settings_json(const std::vector<std::string>& private_paths);

// A text that would be read as an option gets one blank before it.
std::string as_argument(std::string_view text);

struct RunRequest {
  std::filesystem::path program;
  std::string prompt;
  std::filesystem::path root;  // working folder and added folder
  std::optional<std::string> system;
  EngineMode mode = EngineMode::ReadOnly;
  std::vector<std::string> private_paths;  // vault-relative, folders ending in "/"
};

// The arguments after the program's name; `settings` is what follows
// "--settings" in the modes ReadOnly and Edit (the deny list or a file of it).
std::vector<std::string> command_line(const RunRequest& req, const std::string& settings);

// What the page shows of a tool call: the first of "file_path", "path",
// "pattern", "query", "command" that holds a string; empty otherwise.
std::string describe_tool(const nlohmann::ordered_json& input);

struct Callbacks {
  TextSink on_text;
  std::function<void(std::string_view name, std::string_view detail)> on_tool;
  // A tool call the program reported as failed (optional).
  agent::ToolRefusedSink on_refused;
};

// Runs the program on the vault and blocks until it and everything it started
// have ended. A tripped `cancel` ends the run as a success with the result so
// far; the deadline ends it as Unavailable; either kills the whole process
// group.
std::expected<std::string, KiError> run(const RunRequest& req, const Callbacks& callbacks, const CancelToken& cancel,
                                        std::chrono::milliseconds deadline = kDeadline);

}  // namespace nimbra::ki::cc_engine
