/*
 * Joins the note file reader and the own-write path to what the sync needs around them: reading
 * adds a UTF-8 check, and writing records the hash of the text just written, which `seen_on_disk`
 * later compares.
 */
#include "reminders/vault_notes.hpp"

#include "nb_core/fs.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/note_file.hpp"
#include "reminders/sync_writes.hpp"
#include "tasks/task_move.hpp"
#include "vault_ops/own_write.hpp"

namespace nimbra::reminders {

nb_core::Result<std::string> read_note_text(const nb_core::VaultDir& vault, const std::filesystem::path& abs) {
  auto bytes = nb_vault::note_file::read(vault, abs);
  if (!bytes) return bytes;
  if (!nb_core::unicode::valid_utf8(*bytes)) return nb_core::fail("stream did not contain valid UTF-8");
  return bytes;
}

nb_core::Status write_and_reindex(OpenVault& v, const std::filesystem::path& abs, const std::string& rel,
                                  std::string_view bytes, std::string_view reindex_warning) {
  // Never into a folder that went away since the run read the note.
  auto written =
      vault_ops::write_own(v, {.abs = abs,
                               .rel = rel,
                               .bytes = bytes,
                               .write = [&] { return v.dir.write_atomic(abs, bytes, task_move::kReplaceNote); },
                               .reindex_warning = reindex_warning});
  if (!written) return std::unexpected(std::move(written.error()));
  // Recorded only after the write succeeded, so a failed write leaves an earlier entry in place
  // instead of claiming a text that was not written.
  remember_sync_write(v.root, rel, written->hash);
  return {};
}

}  // namespace nimbra::reminders
