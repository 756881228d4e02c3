#pragma once
// The assistant's global stream-cancel flag: cleared when a chat starts, set by
// the `ki_cancel` command, polled by every streaming loop.

#include <atomic>

namespace nimbra::ki {

inline std::atomic<bool> STREAM_CANCEL{false};

}  // namespace nimbra::ki
