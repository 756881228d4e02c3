#pragma once
// The file-system watcher of an open vault: recursive inotify watches on the
// canonical vault root, a 200 ms debounce, and suppression of the program's own
// writes through the in-flight registry (`InFlight`).
//
// A batch leaves the watcher as vault-relative NFC paths with a kind, filtered
// (own echoes, paths outside the vault and under ".nimbra" dropped) and merged by
// `watcher::coalesce_batch`. When the kernel's event queue overflowed, or the
// watch limit left folders unwatched, the batch asks the receiver to rescan.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nb_vault {

enum class ChangeKind { Upsert, Remove };

// One change of a vault path: the payload element of `vault:files-changed`.
struct VaultChange {
  std::string path;  // vault-relative, '/'-separated, NFC; "" for the vault root
  ChangeKind kind = ChangeKind::Upsert;
  // For an upsert that is the arrival of a rename inside the vault: where it
  // came from, when nothing is at that path any more (a tool that moves a
  // note aside and writes a new one in its place renamed nothing away).
  std::string from;
  bool operator==(const VaultChange&) const = default;
};

// {"path": ..., "kind": "upsert" | "remove"}, with "from" when it is set
void to_json(nlohmann::ordered_json& j, const VaultChange& c);
std::string_view kind_name(ChangeKind k);

// A note whose disk content differs from the content hash the page last saw:
// the payload of `vault:file-conflict`.
struct FileConflict {
  std::string path;
  std::string external_content;
  uint64_t external_hash = 0;
};

// {"path": ..., "externalContent": ..., "externalHash": <number>}
void to_json(nlohmann::ordered_json& j, const FileConflict& c);

// The registry of the program's own writes: canonical absolute path -> the
// monotonic time of registration. One registration suppresses exactly one event
// path, and only while it is younger than `kEchoWindow`. Own writes are renames
// of a temporary file onto the path: the watcher offers only that event (the
// rename's arrival) to the registry.
class InFlight {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kEchoWindow{10};

  static std::shared_ptr<InFlight> create();

  // Records that the program is about to write `path`. Prunes expired entries.
  // Each write counts: two writes of one note within the window (a save, then
  // a sync run) have two echoes.
  void register_write(const std::filesystem::path& path);
  // True when an event for `path` is the echo of an own write; removes the
  // oldest entry of the path either way.
  bool consume(const std::filesystem::path& path);
  // Forgets the latest write of `path` (it failed).
  void clear(const std::filesystem::path& path);

  // Test hook: registers with a given time.
  void register_at(const std::filesystem::path& path, Clock::time_point when);
  size_t size();

 private:
  std::mutex mu_;
  std::multimap<std::filesystem::path, Clock::time_point> entries_;  // equal keys in registration order
};

// One delivery of the watcher.
struct WatchBatch {
  std::vector<VaultChange> changes;  // coalesced; may be empty when `rescan`
  // Events were lost (queue overflow) or folders are unwatched (watch limit):
  // the receiver should compare the vault with what it knows.
  bool rescan = false;
};

class Watcher {
 public:
  using Callback = std::function<void(WatchBatch)>;
  static constexpr std::chrono::milliseconds kDebounce{200};
  // While folders are left unwatched because of the watch limit, a rescan is
  // requested this often.
  static constexpr std::chrono::seconds kFallbackScanEvery{15};

  // Watches `root` recursively and calls `callback` on the watcher's own thread,
  // once per debounced batch. Errors: "creating debouncer" (no inotify instance)
  // or "watching {root}".
  static nb_core::Result<std::unique_ptr<Watcher>> start(const std::filesystem::path& root,
                                                         std::shared_ptr<InFlight> in_flight, Callback callback);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Stops watching. Never waits for a batch that is being handled: the release
  // of an open vault runs under the vault lock, which the batch handler takes,
  // so a running handler is left to finish on its own (its thread owns what it
  // uses) while an idle thread is joined.
  ~Watcher();

  // Stops watching and waits for a batch being handled to finish. Only for
  // callers that hold no lock the handler takes (tests, shutdown paths).
  void stop_and_wait();

  // The receiver missed something (an index write failed): a batch with
  // `rescan` set is delivered in 2 s, and each further request before
  // `rescan_applied` waits twice as long, up to 30 s. Answers how many
  // requests are outstanding, this one included.
  int request_rescan();
  // The receiver applied a rescan in full; answers whether requests were
  // outstanding.
  bool rescan_applied();
  // Whether a rescan was asked for and not yet applied.
  bool rescan_outstanding();

  struct Core;

 private:
  explicit Watcher(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

namespace watcher {

// Sorted by path bytes (stable), each run of equal paths merged into its first
// change; the merged kind is Upsert when any change of the run is one, and
// the merged origin of a rename the first one the run names.
std::vector<VaultChange> coalesce_batch(std::vector<VaultChange> changes);

// The vault-relative form of `path` (components after `root`, invalid UTF-8
// replaced by U+FFFD, each NFC, joined by '/'); nothing when not under `root`.
std::optional<std::string> relative_to_unix(const std::filesystem::path& root, const std::filesystem::path& path);
// The canonical absolute path; else the canonical parent joined with the file
// name; else the path unchanged.
std::filesystem::path canonical_or_keep(const std::filesystem::path& path);

}  // namespace watcher
}  // namespace nb_vault
