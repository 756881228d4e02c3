#include "ki/local_engine.hpp"

namespace nimbra::ki::local_engine {

EngineStatus status() { return {}; }

// Until the engine can be installed there is nothing to start.
std::expected<uint16_t, KiError> ensure_running() { return std::unexpected(KiError::unavailable(kNotInstalled)); }

std::expected<std::string, KiError> chat_route(const ChatRequest&, const ChatSinks&, const CancelToken&) {
  auto port = ensure_running();
  return std::unexpected(std::move(port.error()));
}

void stop() {}

}  // namespace nimbra::ki::local_engine
