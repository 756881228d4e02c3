#pragma once
// The stream the asset scheme hands the web view for a file: read in small
// pieces with a short pause between them, on GIO's worker threads.
//
// The web view copies every piece it reads across to the page's process on
// the same channel that carries the bridge's replies. Read as fast as the
// disk allows, a large image queues tens of megabytes ahead of them and every
// call waits for the picture; paced, the replies slip in between the pieces.

#include <gio/gio.h>

#include <cstddef>

#include "nb_core/fd.hpp"

namespace nimbra::shell {

// At most this many bytes per read of the stream.
inline constexpr size_t kPacedChunkBytes = 64 * 1024;
// The pause before each read after the first.
inline constexpr unsigned kPacedPauseMicros = 2000;

// A new stream reading `fd` from its current offset; it owns the descriptor.
GInputStream* paced_stream_new(nb_core::Fd fd);

}  // namespace nimbra::shell
