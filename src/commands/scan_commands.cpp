// `scan_vault`: brings the index in step with the notes on disk. Two short
// locked phases around an unlocked read phase; nothing is written when another
// vault was opened meanwhile.

#include <chrono>
#include <unordered_set>

#include "commands/dispatcher.hpp"
#include "commands/index_progress.hpp"
#include "commands/registry.hpp"
#include "indexing/reindex.hpp"
#include "nb_core/log.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/scan.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::commands {
namespace {

namespace q = nb_index::queries;
using Clock = std::chrono::steady_clock;

auto logger() { return nb_core::log::get("nimbra::commands"); }

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Phase1 {
  std::filesystem::path root;
  nb_vault::scan::KnownFiles known;
};

struct Counts {
  int64_t tasks = 0;
  int64_t wikilinks = 0;
};

nlohmann::ordered_json scan_result(size_t files, Counts counts, Clock::time_point start) {
  return {{"files", files}, {"tasks", counts.tasks}, {"wikilinks", counts.wikilinks}, {"elapsedMs", ms_since(start)}};
}

// Whether the note of `key` is on disk now.
bool note_exists(const nb_core::VaultDir& vault, const std::string& key) {
  return nb_vault::path_safety::check_path_exists(vault, key).value_or(false);
}

// The write phase, under the vault lock, for the vault the scan started on.
nb_core::Result<Counts> write_phase(OpenVault& v, const Phase1& p1, nb_vault::scan::IncrementalScan& scan) {
  std::vector<nb_index::writer::FileSnapshot> records;
  records.reserve(scan.changed.size());
  for (auto& snap : scan.changed) {
    // A note written by another command while the files were read has newer
    // rows than this snapshot: its stored (mtime, size) moved since phase 1.
    auto stamp = q::file_stamp(v.conn, snap.path);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    auto before = p1.known.find(snap.path);
    const bool unchanged = before == p1.known.end() ? !*stamp : (*stamp && **stamp == before->second);
    if (!unchanged) {
      logger()->debug("scan: note changed during the read phase, kept as indexed path={}", snap.path);
      continue;
    }
    // Deleted since it was read: its removal may have reached the index already.
    if (!note_exists(v.dir, snap.path)) {
      logger()->debug("scan: note deleted during the read phase, not stored path={}", snap.path);
      continue;
    }
    records.push_back(indexing::index_snapshot_from_vault(std::move(snap)));
  }
  // One commit for the run (a first index writes thousands of notes); a
  // failing note leaves the ones before it written, as separate commits would.
  if (auto r = nb_index::writer::upsert_files(v.conn, records); !r) return std::unexpected(std::move(r.error()));

  // The scan saw every note of the vault: rows of indexed notes that are gone
  // from disk go too, so no view lists tasks of a deleted note.
  const std::unordered_set<std::string> seen(scan.seen.begin(), scan.seen.end());
  for (const auto& [path, stamp] : p1.known) {
    if (seen.contains(path)) continue;
    if (note_exists(v.dir, path)) continue;
    auto deleted = nb_index::writer::delete_file(v.conn, path);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (*deleted) logger()->debug("index: removed path={}", path);
  }

  // From here on the index holds the whole vault, which the Reminders runs
  // wait for before they delete what no task asks for.
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (auto r = nb_index::writer::mark_scan_completed(v.conn, now_ms); !r) return std::unexpected(std::move(r.error()));

  auto tasks = q::count_all_tasks(v.conn);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  auto links = q::count_all_wikilinks(v.conn);
  if (!links) return std::unexpected(std::move(links.error()));
  return Counts{*tasks, *links};
}

Reply scan_vault(const Call& c) {
  const auto start = Clock::now();

  auto p1 = c.state.with_vault([](OpenVault& v) -> nb_core::Result<Phase1> {
    auto files = q::list_files(v.conn);
    if (!files) return std::unexpected(std::move(files.error()));
    Phase1 out{v.root, {}};
    out.known.reserve(files->size());
    for (auto& f : *files) out.known.emplace(std::move(f.path), std::pair{f.mtime, f.size});
    return out;
  });
  if (!p1) return std::unexpected(err(p1.error()));

  auto settings = vault_init::load_settings(p1->root);
  if (!settings) return std::unexpected(err(settings.error()));

  const auto read_start = Clock::now();
  ProgressThrottle progress(c.app);
  auto scan = nb_vault::scan::scan_vault_incremental(p1->root, settings->paths, p1->known, progress);
  logger()->info("index scan read-phase done files={} read_ms={}", scan.seen.size(), ms_since(read_start));

  auto reply = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<nlohmann::ordered_json> {
    if (v.root != p1->root) return scan_result(scan.seen.size(), {}, start);
    auto counts = write_phase(v, *p1, scan);
    if (!counts) return std::unexpected(std::move(counts.error()));
    return scan_result(scan.seen.size(), *counts, start);
  });
  return to_reply(std::move(reply));
}

}  // namespace

void register_scan_commands(Table& t) { t.add("scan_vault", scan_vault); }

}  // namespace nimbra::commands
