/*
 * Lands one write in a fixed order: registration with the watcher, the bytes, the hash baseline,
 * then the index; a failed write leaves the baseline and the index as they were.
 */
#include "vault_ops/own_write.hpp"

#include "indexing/index_sync.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_vault/watcher.hpp"

namespace nimbra::vault_ops {

nb_core::Result<OwnWritten> write_own(OpenVault& v, const OwnWrite& w) {
  if (v.in_flight) v.in_flight->register_write(w.abs);
  auto written = w.write ? w.write() : v.dir.write_atomic(w.abs, w.bytes);
  if (!written) {
    if (v.in_flight) v.in_flight->clear(w.abs);
    return std::unexpected(std::move(written.error()));
  }
  OwnWritten out{nb_core::fs::content_hash(w.bytes), {}};
  {
    std::lock_guard lock(v.content_hashes_mu);
    v.content_hashes[w.rel] = out.hash;
  }
  if (w.reindex) {
    // The baseline already holds the hash taken from the bytes, so the re-index leaves it alone.
    out.indexed = indexing::reindex_note(v, v.root, w.rel, /*sync_baseline=*/false);
    if (!out.indexed)
      nb_core::log::get("nimbra::vault_ops")
          ->warn("{} path={} error={}", w.reindex_warning, nb_core::log::clip(w.rel), out.indexed.error().chain());
  }
  return out;
}

}  // namespace nimbra::vault_ops
