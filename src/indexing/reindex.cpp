/*
 * Brings index rows and hash baselines in line with the disk, for a single path or a whole moved
 * folder. A path is resolved to its key and looked up; then either its rows are deleted, or its
 * bytes are compared with the baseline, the file is scanned, and the scan result is converted to a
 * record and written. A moved folder first loses its old rows and baselines, then each note listed
 * at the new place takes the single-path route. The baselines have their own mutex, held only
 * around work on that map.
 */
#include "indexing/reindex.hpp"

#include <sys/stat.h>

#include "indexing/vault_scan.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/path_safety.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::indexing {
namespace {

namespace writer = nb_index::writer;

auto logger() { return nb_core::log::get("nimbra::commands"); }

std::string blanks_for_separators(std::string_view piece) {
  std::string out(piece);
  for (char& c : out)
    if (c == '-' || c == '_') c = ' ';
  return out;
}

// Numbers other than 1 to 3 become no priority, so an odd value costs a task its priority but not
// its place in the index.
std::optional<writer::Priority> priority_of(std::optional<uint8_t> prio) {
  if (!prio) return std::nullopt;
  switch (*prio) {
    case 1:
      return writer::Priority::High;
    case 2:
      return writer::Priority::Medium;
    case 3:
      return writer::Priority::Low;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Only the nearest folder counts, and a note at the top has none: "a/b-c/d_e.md" gives "b c d e",
// "d_e.md" just "d e". The ending is matched by case, so ".MD" stays in the words.
std::string path_words(std::string_view rel) {
  if (rel.ends_with(".md")) rel.remove_suffix(3);
  const auto slash = rel.rfind('/');
  const std::string name = blanks_for_separators(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (slash == std::string_view::npos) return name;
  auto parent = rel.substr(0, slash);
  const auto pslash = parent.rfind('/');
  if (pslash != std::string_view::npos) parent = parent.substr(pslash + 1);
  return blanks_for_separators(parent) + " " + name;
}

writer::FileSnapshot index_snapshot_from_vault(nb_vault::scan::FileSnapshot&& snap) {
  writer::FileSnapshot out;
  out.path = std::move(snap.path);
  out.mtime = snap.mtime;
  out.size = static_cast<int64_t>(snap.size);
  out.wikilinks = std::move(snap.wikilinks);
  out.tasks.reserve(snap.tasks.size());
  for (auto& t : snap.tasks) {
    writer::IndexedTask it;
    it.line = t.line;
    it.block_id = std::move(t.block_id);
    it.text = std::move(t.text);
    it.raw = std::move(t.raw);
    it.done = t.done;
    it.due = std::move(t.due);
    it.prio = priority_of(t.prio);
    it.project = std::move(t.project);
    it.area = std::move(t.area);
    it.has_today_marker = t.has_today_marker;
    it.done_date = std::move(t.done_date);
    it.visible_from = std::move(t.visible_from);
    it.tags = std::move(t.tags);
    out.tasks.push_back(std::move(it));
  }
  // Task lists of projects hold only tasks; their words would crowd the search.
  if (!out.path.ends_with("-Tasks.md")) {
    // Taken from `out.path`, since `snap.path` was moved from above. The content is copied, so the
    // space for words, line feed and content is reserved at once.
    const std::string words = path_words(out.path);
    out.fts_text.reserve(words.size() + 1 + snap.content.size());
    out.fts_text.append(words).append(1, '\n').append(snap.content);
  }
  return out;
}

writer::FileSnapshot index_snapshot_from_vault(const nb_vault::scan::FileSnapshot& snap) {
  return index_snapshot_from_vault(nb_vault::scan::FileSnapshot(snap));
}

nb_core::Status reindex_upsert_path_ext(OpenVault& vault, const std::filesystem::path& root, std::string_view rel,
                                        bool check_conflict, bool sync_baseline,
                                        std::vector<nb_vault::FileConflict>& conflicts) {
  auto resolved = nb_vault::path_safety::resolve_relative(vault.dir, rel);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::filesystem::path& abs = resolved->abs;
  const std::string& key = resolved->key;
  // What the scan would not index is no note: a path that is gone, a link
  // (the scan never follows one), or one that leads out of the vault.
  auto st = vault.dir.lstat(abs);
  if (!st || S_ISLNK(st->st_mode)) {
    auto deleted = nb_index::writer::delete_file(vault.conn, key);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    // Reached only once the rows are gone: a failed delete returns earlier and leaves the baseline
    // entry as it was.
    if (sync_baseline) {
      std::lock_guard lock(vault.content_hashes_mu);
      vault.content_hashes.erase(key);
    }
    return {};
  }

  if (check_conflict || sync_baseline) {
    auto bytes = nb_vault::note_file::read(vault.dir, abs);
    const std::string_view content = bytes ? std::string_view(*bytes) : std::string_view();
    const uint64_t hash = nb_core::fs::content_hash(content);
    // Held to the end of the block, so comparing with the old baseline and replacing it are one
    // step for other users of the map. The file was read and hashed before, without the lock.
    std::lock_guard lock(vault.content_hashes_mu);
    auto it = vault.content_hashes.find(key);
    // A note without a baseline entry is no conflict, as there is nothing to differ from. With a
    // baseline of 7 and a disk hash of 9 it is one, and without `sync_baseline` the 7 stays, so
    // the next check finds the same difference again.
    if (check_conflict && it != vault.content_hashes.end() && it->second != hash) {
      logger()->info("watcher: baseline/disk divergence → conflict emitted path={} expected={} disk={}", key,
                     it->second, hash);
      // A conflict is only reported, not a reason to stop: the index is still brought to the disk
      // content below.
      if (bytes && nb_core::unicode::valid_utf8(*bytes)) conflicts.push_back({key, *bytes, hash});
    }
    if (sync_baseline) vault.content_hashes[key] = hash;
  }

  auto settings = vault_init::load_settings(root);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto snap = nb_vault::scan::scan_file(vault.dir, abs, settings->paths);
  if (!snap) return std::unexpected(std::move(snap.error()));
  const auto record = index_snapshot_from_vault(*snap);
  auto written = nb_index::writer::upsert_file(vault.conn, record);
  if (!written) return std::unexpected(std::move(written.error()));
  logger()->debug("index: upserted path={} tasks={}", key, record.tasks.size());
  return {};
}

nb_core::Result<size_t> reindex_moved_dir(OpenVault& vault, const std::filesystem::path& root, std::string_view old_rel,
                                          std::string_view new_rel) {
  if (auto r = nb_index::writer::delete_files_under(vault.conn, old_rel); !r)
    return std::unexpected(std::move(r.error()));

  {
    // The block ends the lock before the loop below, where each note takes the same mutex again.
    std::lock_guard lock(vault.content_hashes_mu);
    std::erase_if(vault.content_hashes,
                  [&](const auto& e) { return nb_core::vault_path::is_under(std::string_view(e.first), old_rel); });
  }

  std::vector<std::string> listed;
  if (auto r = collect_markdown_under(vault.dir, root / new_rel, listed); !r)
    return std::unexpected(std::move(r.error()));
  // Stays empty, because the calls below pass false for `check_conflict`.
  std::vector<nb_vault::FileConflict> ignored;
  // The first note that fails ends the move's re-index: notes before it keep their new rows and
  // baselines, those after it are not reached.
  for (const auto& rel : listed)
    if (auto r = reindex_upsert_path_ext(vault, root, rel, false, true, ignored); !r)
      return std::unexpected(std::move(r.error()));
  logger()->info("F-020: re-indexed moved folder subtree old={} new={} reindexed={}", old_rel, new_rel, listed.size());
  // Counts the listing, not the rows written: a note that vanished since then is handled as gone
  // without an error and still counts.
  return listed.size();
}

}  // namespace nimbra::indexing
