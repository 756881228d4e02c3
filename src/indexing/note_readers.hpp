#pragma once
// Reading the notes a scan found new or changed on a pool of threads while the
// scan's own thread walks on and writes: each note is read, parsed and turned
// into its index record on a reader thread, and the records reach the writer
// in runs, in the order the walk found the notes. A run is bounded in notes
// and in bytes, and only a few runs are read ahead of the one being written,
// so a vault of any size is indexed in bounded memory.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nb_core/vault.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_index/writer.hpp"

namespace nimbra::indexing {

struct ReadAhead {
  size_t readers = 0;                       // threads; 0: one per core but one (at most 8)
  size_t run_notes = 1024;                  // notes per run at most
  uint64_t run_bytes = uint64_t{16} << 20;  // bytes per run at most (a larger note is a run of its own)
  size_t runs_ahead = 3;                    // runs read while one is written
};

// One note read: the path it was read by and its index record.
struct ReadNote {
  std::string raw;  // vault-relative, as the folder lists it
  nb_index::writer::FileSnapshot record;
};

class NoteReaders {
 public:
  using Record = nb_index::writer::FileSnapshot;
  // Writes one run on the thread that calls `add` and `finish`; false stops
  // the scan: notes not read yet are not read, later runs are dropped.
  using WriteRun = std::function<bool(std::vector<ReadNote>&)>;

  NoteReaders(const nb_core::VaultDir& vault, const nb_core::vault::VaultPaths& paths, WriteRun write,
              ReadAhead how = {});
  ~NoteReaders();
  NoteReaders(const NoteReaders&) = delete;
  NoteReaders& operator=(const NoteReaders&) = delete;

  // Queues the note `raw` (vault-relative, as the folder lists it) of `size`
  // bytes. Writes the oldest run first while too many are read ahead. A note
  // that cannot be read or is no UTF-8 text is logged and left out.
  void add(std::string_view raw, uint64_t size);
  // Writes every run still queued; afterwards `add` must not be called.
  void finish();

 private:
  struct Job {
    std::string raw;
    std::optional<Record> record;
    bool done = false;
  };

  void read_loop();
  void seal_run();
  void write_oldest_run(std::unique_lock<std::mutex>& lock);
  std::optional<Record> read_note(const std::string& raw) const;

  const nb_core::VaultDir& vault_;
  const nb_core::vault::VaultPaths& paths_;
  WriteRun write_;
  ReadAhead how_;

  std::mutex mu_;
  std::condition_variable work_;  // readers: a job was queued or the pool ends
  std::condition_variable done_;  // the writer: a job was read
  std::deque<Job> jobs_;          // not yet written, in walk order
  size_t first_ = 0;              // the number of the job at the front of `jobs_`
  size_t next_ = 0;               // the number of the next job to read
  std::deque<size_t> run_ends_;   // sealed runs, each by the number after its last job
  size_t open_notes_ = 0;         // jobs of the run not sealed yet
  uint64_t open_bytes_ = 0;
  bool ending_ = false;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace nimbra::indexing
