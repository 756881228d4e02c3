#pragma once
// The downloadable local model engine. This build cannot install it yet, so
// its status is always "not installed", there is never a server process, and
// its chat route answers the engine's own refusal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ki/stream_chat.hpp"

namespace nimbra::ki::local_engine {

struct EngineStatus {
  bool installed = false;
  std::optional<std::string> model_id;
  std::optional<std::string> model_label;
  bool running = false;
};

inline constexpr const char* kNotInstalled = "Lokale KI ist nicht installiert";

// The engine's state as it is on disk and in memory now; never fails.
EngineStatus status();

// The port of the running local model server, started when needed; fails with
// Unavailable kNotInstalled while no engine and model are installed.
std::expected<uint16_t, KiError> ensure_running();

// The "local-ai" entry of the chat route table.
std::expected<std::string, KiError> chat_route(const ChatRequest& req, const ChatSinks& sinks,
                                               const CancelToken& cancel);

// Ends the running local model server, if any, and waits for it.
void stop();

}  // namespace nimbra::ki::local_engine
