#include "reminders/vault_notes.hpp"

#include "indexing/reindex.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/watcher.hpp"
#include "reminders/sync_writes.hpp"
#include "tasks/task_move.hpp"

namespace nimbra::reminders {

nb_core::Result<std::string> read_note_text(const nb_core::VaultDir& vault, const std::filesystem::path& abs) {
  auto bytes = nb_vault::note_file::read(vault, abs);
  if (!bytes) return bytes;
  if (!nb_core::unicode::valid_utf8(*bytes)) return nb_core::fail("stream did not contain valid UTF-8");
  return bytes;
}

nb_core::Status write_and_reindex(OpenVault& v, const std::filesystem::path& abs, const std::string& rel,
                                  std::string_view bytes, std::string_view reindex_warning) {
  // The program's own write, as a save is: the watcher drops its echo, and the
  // note's hash baseline is the text written, so a window that holds the note
  // open is not told of a change from outside.
  if (v.in_flight) v.in_flight->register_write(abs);
  if (auto w = task_move::write_atomic(v.dir, abs, bytes); !w) {
    if (v.in_flight) v.in_flight->clear(abs);
    return w;
  }
  const uint64_t hash = nb_core::fs::content_hash(bytes);
  {
    std::lock_guard lock(v.content_hashes_mu);
    v.content_hashes[rel] = hash;
  }
  remember_sync_write(v.root, rel, hash);
  std::vector<nb_vault::FileConflict> ignored;
  if (auto r = indexing::reindex_upsert_path_ext(v, v.root, rel, false, false, ignored); !r)
    nb_core::log::get("nimbra::reminders")->warn("{} path={} error={}", reindex_warning, nb_core::log::clip(rel),
                                                 r.error().chain());
  return {};
}

}  // namespace nimbra::reminders
