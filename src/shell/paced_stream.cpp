/*
 * Implements a GInputStream over a file descriptor that hands out limited pieces with a pause
 * between them. paced_stream_new moves the descriptor into the object, reads take from it on GIO's
 * workers, and a close or the end of the object gives it back to the system.
 */
#include "shell/paced_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

struct NbPacedStream {
  GInputStream parent;
  // -1 while no descriptor is held: before paced_stream_new sets it and after a close.
  int fd;
  bool started;
};

struct NbPacedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(NbPacedStream, nb_paced_stream, G_TYPE_INPUT_STREAM)

// Not pollable, so GIO runs every asynchronous read of the stream on a worker
// thread: the pause never holds the main loop.
gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<NbPacedStream*>(stream);
  if (self->started) g_usleep(nimbra::shell::kPacedPauseMicros);
  self->started = true;
  // Tested after the pause, so a cancel that came during it ends the read before the file is
  // touched.
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  const size_t want = std::min<size_t>(count, nimbra::shell::kPacedChunkBytes);
  for (;;) {
    const ssize_t n = ::read(self->fd, buffer, want);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    const int e = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
    return -1;
  }
}

// Runs again from paced_finalize after an explicit close; the -1 keeps a number that may by then
// belong to another file from being closed.
gboolean paced_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<NbPacedStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void paced_finalize(GObject* object) {
  paced_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(nb_paced_stream_parent_class)->finalize(object);
}

void nb_paced_stream_class_init(NbPacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = paced_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = paced_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = paced_close;
}

void nb_paced_stream_init(NbPacedStream* self) {
  self->fd = -1;
  self->started = false;
}

}  // namespace

namespace nimbra::shell {

GInputStream* paced_stream_new(nb_core::Fd fd) {
  auto* self = static_cast<NbPacedStream*>(g_object_new(nb_paced_stream_get_type(), nullptr));
  self->fd = fd.release();
  return G_INPUT_STREAM(self);
}

}  // namespace nimbra::shell
