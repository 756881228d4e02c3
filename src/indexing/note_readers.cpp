/*
 * Reads queued notes on a pool of threads and hands their records to the write callback in the
 * order of queueing. `add` appends a job and seals a run once enough is open, readers take jobs by
 * number and mark them done, and the calling thread waits for the oldest sealed run and writes it.
 * The queue and its counters are guarded by `mu_`, which is released while a note is read or a run
 * is written. A last run still open is written only by `finish`; destruction alone drops it.
 */
#include "indexing/note_readers.hpp"

#include <algorithm>

#include "indexing/reindex.hpp"
#include "nb_core/log.hpp"
#include "nb_vault/scan.hpp"

namespace nimbra::indexing {
namespace {

// A note left out is the scan's own report, as when the scan reads it itself.
auto logger() { return nb_core::log::get("nb_vault::scan"); }

size_t reader_threads(size_t wanted) {
  if (wanted > 0) return wanted;
  // May be 0 when the count is unknown, which gives one reader; 4 cores give 3 and 16 give 8.
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores > 1 ? cores - 1 : 1, 1, 8);
}

}  // namespace

NoteReaders::NoteReaders(const nb_core::VaultDir& vault, const nb_core::vault::VaultPaths& paths, WriteRun write,
                         ReadAhead how)
    : vault_(vault), paths_(paths), write_(std::move(write)), how_(how) {
  how_.readers = reader_threads(how_.readers);
  how_.run_notes = std::max<size_t>(how_.run_notes, 1);
  how_.runs_ahead = std::max<size_t>(how_.runs_ahead, 1);
}

NoteReaders::~NoteReaders() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    // Readers mark what is still queued as done without reading it, so joining waits at most for
    // notes already being read.
    stopped_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void NoteReaders::add(std::string_view raw, uint64_t size) {
  std::unique_lock lock(mu_);
  if (stopped_) return;
  jobs_.push_back(Job{std::string(raw), std::nullopt, false});
  ++open_notes_;
  open_bytes_ += size;
  // Threads start with the first notes, so a scan that finds few reads with few.
  if (threads_.size() < how_.readers) threads_.emplace_back([this] { read_loop(); });
  work_.notify_one();
  if (open_notes_ >= how_.run_notes || open_bytes_ >= how_.run_bytes) seal_run();
  while (run_ends_.size() > how_.runs_ahead && !stopped_) write_oldest_run(lock);
}

void NoteReaders::finish() {
  std::unique_lock lock(mu_);
  if (open_notes_ > 0) seal_run();
  while (!run_ends_.empty() && !stopped_) write_oldest_run(lock);
}

void NoteReaders::seal_run() {
  // Job numbers never restart, so an end stays valid while jobs leave the front: with `first_` at
  // 1024 and 500 jobs queued it is 1524.
  run_ends_.push_back(first_ + jobs_.size());
  open_notes_ = 0;
  open_bytes_ = 0;
}

void NoteReaders::write_oldest_run(std::unique_lock<std::mutex>& lock) {
  const size_t end = run_ends_.front();
  done_.wait(lock, [&] {
    for (size_t i = first_; i < end; ++i)
      if (!jobs_[i - first_].done) return false;
    return true;
  });
  std::vector<ReadNote> run;
  run.reserve(end - first_);
  for (; first_ < end; ++first_) {
    Job& job = jobs_.front();
    if (job.record) run.push_back(ReadNote{std::move(job.raw), std::move(*job.record)});
    jobs_.pop_front();
  }
  run_ends_.pop_front();
  // The writer works without the lock, so the readers go on meanwhile.
  lock.unlock();
  const bool go_on = run.empty() || write_(run);
  lock.lock();
  if (!go_on) stopped_ = true;
}

void NoteReaders::read_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return ending_ || next_ < first_ + jobs_.size(); });
    if (next_ >= first_ + jobs_.size()) return;  // ending, nothing left
    // A deque keeps its other elements in place when jobs are added or removed at its ends, so the
    // reference holds while the lock is released.
    Job& job = jobs_[next_++ - first_];          // stays in place until it is done and written
    if (!stopped_) {
      lock.unlock();
      auto record = read_note(job.raw);
      lock.lock();
      job.record = std::move(record);
    }
    // Set for skipped and failed notes too, or the writer would wait for them forever.
    job.done = true;
    done_.notify_one();
  }
}

std::optional<NoteReaders::Record> NoteReaders::read_note(const std::string& raw) const {
  const std::filesystem::path abs = vault_.root() / raw;
  auto snap = nb_vault::scan::scan_file(vault_, abs, paths_);
  if (!snap) {
    logger()->warn("skip file path={} error=\"{}\"", abs.string(), snap.error().chain());
    return std::nullopt;
  }
  return index_snapshot_from_vault(std::move(*snap));
}

}  // namespace nimbra::indexing
