#pragma once
// The stream the asset scheme hands the web view for a file, with flow
// control toward the page.
//
// The web view reads a served file in pieces of 8 KiB and sends each one to
// the page's process on the channel that also carries the bridge's replies;
// that process takes them far slower than a disk gives them (a megabyte a
// second on a busy machine). Read freely, a large picture queues its whole
// size ahead of every reply, and each call waits for the picture. So the
// stream keeps at most kAssetWindowBytes on the way: past that it waits
// (on GIO's worker thread, never the main loop) until a probe sent to the
// page after the pieces comes back, which it does only once the page's
// process has taken every piece before it.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "nb_core/fd.hpp"

namespace nimbra::shell {

// Bytes read but not yet known to have reached the page, at most.
inline constexpr uint64_t kAssetWindowBytes = 512 * 1024;
// How long a read waits for the page's answer before it goes on anyway (a
// page that is gone never answers).
inline constexpr unsigned kAssetProbeWaitMs = 2000;

// Sends something to the page behind what the web view sent it so far and
// calls `answered` (on any thread) once the page has handled it.
using PageProbe = std::function<void(std::function<void()> answered)>;

// A new stream reading `fd` from its current offset; it owns the descriptor.
GInputStream* asset_stream_new(nb_core::Fd fd, PageProbe probe);

}  // namespace nimbra::shell
