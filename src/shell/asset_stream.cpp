#include "shell/asset_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using nimbra::shell::kAssetProbeWaitMs;
using nimbra::shell::kAssetWindowBytes;

// What the page has taken, shared with the probe's answer (which may come
// after the stream is gone).
struct Flow {
  std::mutex mu;
  std::condition_variable answered;
  uint64_t taken = 0;  // bytes known to have reached the page
  bool probing = false;
};

struct NbAssetStream {
  GInputStream parent;
  int fd;
  uint64_t read;  // bytes handed to the web view so far
  std::shared_ptr<Flow>* flow;
  nimbra::shell::PageProbe* probe;
};

struct NbAssetStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(NbAssetStream, nb_asset_stream, G_TYPE_INPUT_STREAM)

// Asks the page, once at a time, to confirm what was read so far.
void send_probe(NbAssetStream* self, std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<Flow>& flow = *self->flow;
  if (flow->probing) return;
  flow->probing = true;
  const uint64_t upto = self->read;
  lock.unlock();
  (*self->probe)([flow, upto] {
    std::lock_guard done(flow->mu);
    flow->taken = std::max(flow->taken, upto);
    flow->probing = false;
    flow->answered.notify_all();
  });
  lock.lock();
}

// Not pollable, so GIO runs every asynchronous read of the stream on a worker
// thread: waiting for the page never holds the main loop.
gssize asset_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<NbAssetStream*>(stream);
  {
    Flow& flow = **self->flow;
    std::unique_lock lock(flow.mu);
    auto in_flight = [&] { return self->read - std::min(flow.taken, self->read); };
    // Asked at half the window, so the answer is usually back before it is full.
    if (in_flight() >= kAssetWindowBytes / 2) send_probe(self, lock);
    if (in_flight() >= kAssetWindowBytes && !flow.answered.wait_for(lock, std::chrono::milliseconds(kAssetProbeWaitMs),
                                                                    [&] { return in_flight() < kAssetWindowBytes; })) {
      // No answer: the page is gone or stuck; go on rather than wait for ever.
      flow.taken = self->read;
      flow.probing = false;
    }
  }
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  for (;;) {
    const ssize_t n = ::read(self->fd, buffer, count);
    if (n >= 0) {
      self->read += static_cast<uint64_t>(n);
      return n;
    }
    if (errno == EINTR) continue;
    const int e = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
    return -1;
  }
}

gboolean asset_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<NbAssetStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void asset_finalize(GObject* object) {
  auto* self = reinterpret_cast<NbAssetStream*>(object);
  asset_close(G_INPUT_STREAM(object), nullptr, nullptr);
  delete self->flow;
  delete self->probe;
  G_OBJECT_CLASS(nb_asset_stream_parent_class)->finalize(object);
}

void nb_asset_stream_class_init(NbAssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = asset_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = asset_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = asset_close;
}

void nb_asset_stream_init(NbAssetStream* self) {
  self->fd = -1;
  self->read = 0;
  self->flow = nullptr;
  self->probe = nullptr;
}

}  // namespace

namespace nimbra::shell {

GInputStream* asset_stream_new(nb_core::Fd fd, PageProbe probe) {
  auto* self = static_cast<NbAssetStream*>(g_object_new(nb_asset_stream_get_type(), nullptr));
  self->fd = fd.release();
  self->flow = new std::shared_ptr<Flow>(std::make_shared<Flow>());
  self->probe = new PageProbe(std::move(probe));
  return G_INPUT_STREAM(self);
}

}  // namespace nimbra::shell
