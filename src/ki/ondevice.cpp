/*
 * Reports the on-device model as absent and answers each chat request with the same Unavailable
 * error.
 */
#include "ki/ondevice.hpp"

namespace nimbra::ki::ondevice {

bool available() { return false; }

std::expected<std::string, KiError> chat_route(const ChatRequest&, const ChatSinks&, const CancelToken&) {
  return std::unexpected(KiError::unavailable(kNotAvailable));
}

}  // namespace nimbra::ki::ondevice
