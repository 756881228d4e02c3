#pragma once
// The local model server: the one process-wide record of the running server
// (`PROC`), its start on demand with a health wait, its end at uninstall and
// at the program's exit, and the leftover of an earlier run. The store on
// disk is `local_store`, the installation `local_install`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "local_engine/local_store.hpp"
#include "local_engine/server_child.hpp"
#include "providers/stream_chat.hpp"

namespace nimbra::ki::local_engine {

struct EngineProc {
  ServerChild child;
  uint16_t port = 0;
};

// The running server, if any; its lock is held only for short checks, for
// storing, and by `stop` for the kill.
struct Proc {
  std::mutex mu;
  std::optional<EngineProc> server;
};
extern Proc PROC;

// The engine's state as it is on disk and in memory now; never fails.
EngineStatus status();

// A token no one trips, for a start that cannot be stopped.
extern const CancelToken kUnstoppable;

// The port of the running local model server on 127.0.0.1, started when
// needed and healthy. One start at a time: a call during another's start
// waits for it and gets its server. A tripped `cancel` ends the wait and a
// start that is not healthy yet, its server killed (`kStartStopped`).
std::expected<uint16_t, KiError> ensure_running(const CancelToken& cancel = kUnstoppable);
inline constexpr const char* kStartStopped = "Start der lokalen KI abgebrochen";

// Kills the running server's process group and forgets it; never fails.
void stop();

// Stops the server and removes `local-ai` whole.
std::expected<void, KiError> uninstall();

// Ends the server an earlier run of the program left behind, as `meta.json`
// of `dir` records it: only a live process whose id, start time and boot id
// all match the record and whose name is the server program's.
void kill_stale(const std::filesystem::path& dir);

// The context size for a machine of `memory_bytes`: 65536 from 32 GiB on
// (counted in whole GiB, rounded up), else 32768.
uint32_t ctx_tokens_for(uint64_t memory_bytes);
// The same for this machine's memory; 32768 when it cannot be had.
uint32_t ctx_tokens();

// The health wait: a try every `interval`, at most `tries`, each request
// given `request_timeout`. Tests shorten it.
struct HealthTiming {
  std::chrono::milliseconds interval{500};
  int tries = 360;
  std::chrono::milliseconds request_timeout{2000};
};
void set_health_timing(HealthTiming t);

// A chat with the local model: the server started, the answer streamed with
// the request's thinking switch and sinks.
std::expected<std::string, KiError> chat(const ChatRequest& req, const ChatSinks& sinks, const CancelToken& cancel);

// The "local-ai" entry of the chat route table: the same without reasoning.
std::expected<std::string, KiError> chat_route(const ChatRequest& req, const ChatSinks& sinks,
                                               const CancelToken& cancel);

}  // namespace nimbra::ki::local_engine
