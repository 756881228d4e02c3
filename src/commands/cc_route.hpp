#pragma once
// The Claude Code routes of the chat and the agent: the prompt each sends,
// the private notes the agent is kept away from, and one run of the engine
// whose events go to the request's channel.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/cc_engine.hpp"
#include "agent/daily_limit.hpp"
#include "agent/event_error.hpp"
#include "agent/sensitive_projects.hpp"
#include "agent/stream_event.hpp"
#include "providers/cancel.hpp"
#include "providers/provider.hpp"

namespace nimbra::commands {

inline constexpr const char* kClaudeCodeNotFound = "Claude Code is not installed or could not be found.";
inline constexpr const char* kPrivateNotesUnknown = "Die privaten Notizen konnten nicht ermittelt werden.";

struct EngineChat {
  std::optional<std::string> system;
  std::string transcript;
};

// The conversation as one text: "User: …" and "Assistant: …" blocks joined by
// a blank line, the system messages apart; images dropped.
EngineChat build_engine_chat(const std::vector<ki::ChatMessage>& messages);

// The last user message, after a line naming the open note when its path
// ends in ".md".
std::string build_cc_prompt(const std::vector<ki::ChatMessage>& messages, const std::optional<std::string>& note_path);

// The vault-relative path of every note the agent could open that is private:
// a walk of the whole vault through its directory layer (hidden folders
// included, `.nimbra` left to its own rule), each Markdown file's front matter
// read as the request gate reads it (unreadable means private), a link judged
// by its target and denied when it leads out of the vault, and under `rule`
// every sensitive project as a folder, ending in "/" (so is a folder link to
// the program's folder), and every file link into one. A folder this user may neither list nor
// search is left out (logged): the agent, run as the user, cannot open
// anything in it. Fails when any other folder cannot be listed: a partial
// list would let the agent read what it missed.
std::expected<std::vector<std::string>, std::string> private_note_paths(const std::filesystem::path& root,
                                                                        const ki::SensitiveRule& rule = {});

// One run of the engine with its Token and Tool events sent to `events`; the
// answer or the request's final error. A prompt or system prompt longer than
// one argument may be starts nothing; `gate` is asked right before the start
// and its refusal starts nothing either.
std::expected<std::string, ki::EventError> run_cc_engine(const ki::cc_engine::RunRequest& req,
                                                         const ki::RequestGate& gate, const ki::EventSink& events,
                                                         const ki::CancelToken& cancel,
                                                         std::chrono::milliseconds deadline = ki::cc_engine::kDeadline);

}  // namespace nimbra::commands
