// The scan of the whole vault into the index.

#include "indexing/full_scan.hpp"

#include <malloc.h>

#include <chrono>
#include <optional>
#include <unordered_map>

#include "indexing/index_progress.hpp"
#include "indexing/note_readers.hpp"
#include "nb_core/log.hpp"
#include "nb_index/bulk_load.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/scan.hpp"
#include "settings/vault_init.hpp"
#include "tasks/today_marker.hpp"

namespace nimbra::indexing {
namespace {

namespace q = nb_index::queries;
using Clock = std::chrono::steady_clock;

auto logger() { return nb_core::log::get("nimbra::commands"); }

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Hashing by view, so the walk looks its paths up without a copy.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A note the index holds, as phase 1 found it.
struct Known {
  std::pair<int64_t, int64_t> stamp;  // (mtime, size)
  bool seen = false;                  // found by this scan's walk
};
using KnownNotes = std::unordered_map<std::string, Known, PathHash, std::equal_to<>>;

struct Phase1 {
  std::filesystem::path root;
  KnownNotes known;
  bool bulk = false;  // a first index: the secondary indexes are built at its end
};

struct Counts {
  int64_t tasks = 0;
  int64_t wikilinks = 0;
};

ScanSummary scan_result(size_t files, Counts counts, Clock::time_point start) {
  return {files, counts.tasks, counts.wikilinks, ms_since(start)};
}

// Whether the note of `key` is on disk now.
bool note_exists(const nb_core::VaultDir& vault, const std::string& key) {
  return nb_vault::path_safety::check_path_exists(vault, key).value_or(false);
}

// Writes one run of notes read by the scan, under the vault lock.
nb_core::Status write_run(OpenVault& v, const KnownNotes& known, std::vector<ReadNote>& run) {
  std::vector<nb_index::writer::FileSnapshot> records;
  records.reserve(run.size());
  bool all_unindexed = true;  // no kept record is indexed: the writer need not look their paths up again
  for (auto& note : run) {
    const auto& record = note.record;
    // A note written by another command while the files were read has newer
    // rows than this record: its stored (mtime, size) moved since phase 1.
    auto stamp = q::file_stamp(v.conn, record.path);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    auto before = known.find(record.path);
    const bool unchanged = before == known.end() ? !*stamp : (*stamp && **stamp == before->second.stamp);
    if (!unchanged) {
      logger()->debug("scan: note changed during the read phase, kept as indexed path={}", record.path);
      continue;
    }
    // Deleted since it was read: its removal may have reached the index already.
    if (!v.dir.exists(note.raw)) {
      logger()->debug("scan: note deleted during the read phase, not stored path={}", record.path);
      continue;
    }
    all_unindexed = all_unindexed && !*stamp;
    records.push_back(std::move(note.record));
  }
  // One commit for the run; a failing note leaves the ones before it
  // written, as separate commits would.
  auto written = all_unindexed ? nb_index::writer::insert_new_files(v.conn, records)
                               : nb_index::writer::upsert_files(v.conn, records);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// The last phase, under the vault lock: rows of notes gone from disk, the
// completion mark and the totals.
nb_core::Result<Counts> finish_phase(OpenVault& v, const KnownNotes& known) {
  // The scan saw every note of the vault: rows of indexed notes that are gone
  // from disk go too, so no view lists tasks of a deleted note.
  for (const auto& [path, note] : known) {
    if (note.seen) continue;
    if (note_exists(v.dir, path)) continue;
    auto deleted = nb_index::writer::delete_file(v.conn, path);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (*deleted) logger()->debug("index: removed path={}", path);
  }

  // From here on the index holds the whole vault, which the Reminders runs
  // wait for before they delete what no task asks for.
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (auto r = nb_index::writer::mark_scan_completed(v.conn, now_ms); !r) return std::unexpected(std::move(r.error()));

  auto tasks = q::count_all_tasks(v.conn);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  auto links = q::count_all_wikilinks(v.conn);
  if (!links) return std::unexpected(std::move(links.error()));
  return Counts{*tasks, *links};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ScanSummary& s) {
  j = {{"files", s.files}, {"tasks", s.tasks}, {"wikilinks", s.wikilinks}, {"elapsedMs", s.elapsed_ms}};
}

// Walks the vault without the lock; notes new or changed against phase 1 are
// read on the reader pool and written run by run, each run one hold of the
// vault lock, so the page's commands go on between runs.
nb_core::Result<ScanSummary> scan_vault(AppHandle& app, AppState& state) {
  const auto start = Clock::now();

  auto p1 = state.with_vault([](OpenVault& v) -> nb_core::Result<Phase1> {
    auto files = q::list_files(v.conn);
    if (!files) return std::unexpected(std::move(files.error()));
    Phase1 out{v.root, {}};
    out.known.reserve(files->size());
    for (auto& f : *files) out.known.emplace(std::move(f.path), Known{{f.mtime, f.size}});
    out.bulk = out.known.empty();
    return out;
  });
  if (!p1) return std::unexpected(std::move(p1.error()));

  auto settings = vault_init::load_settings(p1->root);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (p1->bulk) {
    auto begun = state.with_vault([&](OpenVault& v) -> nb_core::Status {
      if (v.root != p1->root) return {};
      return nb_index::bulk_load::begin(v.conn);
    });
    if (!begun) return std::unexpected(std::move(begun.error()));
  }

  std::optional<nb_core::Error> failure;
  bool other_vault = false;
  size_t found = 0, changed = 0;
  auto vault = nb_core::VaultDir::open(p1->root);
  if (!vault) {
    logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", p1->root.string(), vault.error().message());
  } else {
    const auto read_start = Clock::now();
    ProgressThrottle progress(app);
    NoteReaders readers(*vault, settings->paths, [&](std::vector<ReadNote>& run) {
      auto r = state.with_vault([&](OpenVault& v) -> nb_core::Result<bool> {
        if (v.root != p1->root) return false;
        if (auto w = write_run(v, p1->known, run); !w) return std::unexpected(std::move(w.error()));
        return true;
      });
      if (!r) failure = std::move(r.error());
      else if (!*r) other_vault = true;
      return r && *r;
    });
    nb_vault::scan::walk_notes(*vault, [&](const nb_vault::scan::FoundNote& note) {
      progress(++found, note.path);
      if (auto it = p1->known.find(note.path); it != p1->known.end()) {
        it->second.seen = true;
        if (it->second.stamp == std::pair{note.mtime, static_cast<int64_t>(note.size)}) return;
      }
      ++changed;
      readers.add(note.raw, note.size);
    });
    readers.finish();
    logger()->info("index scan read-phase done files={} changed={} read_ms={}", found, changed, ms_since(read_start));
  }
  // The indexes of a first index are built even when it failed: the notes
  // written so far stay, and the views read them through the indexes.
  if (p1->bulk) {
    auto built = state.with_vault([&](OpenVault& v) -> nb_core::Status {
      if (v.root != p1->root) return {};
      const auto t = Clock::now();
      if (auto r = nb_index::bulk_load::finish(v.conn); !r) return r;
      logger()->info("index scan built the indexes of the first index build_ms={}", ms_since(t));
      return {};
    });
    if (!built && !failure) failure = std::move(built.error());
    // The runs read ahead, the full-text buffer and the index builds' sorts
    // were freed, but the allocator keeps the pages for the process; a first
    // index is rare, so they go back to the system.
    ::malloc_trim(0);
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (other_vault) return scan_result(found, {}, start);

  return state.with_vault([&](OpenVault& v) -> nb_core::Result<ScanSummary> {
    if (v.root != p1->root) return scan_result(found, {}, start);
    auto counts = finish_phase(v, p1->known);
    if (!counts) return std::unexpected(std::move(counts.error()));
    // The index now holds every note: the nights missed while the program
    // was closed are made up from it (a day already done is left alone).
    if (auto caught_up = today_marker::catchup(v, app); !caught_up)
      logger()->warn("today-marker catchup after the scan failed error={}", caught_up.error().message());
    return scan_result(found, *counts, start);
  });
}

}  // namespace nimbra::indexing
