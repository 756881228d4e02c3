#pragma once
// A temporary vault opened with a real index database and, optionally, the real
// file watcher, so that tests see what outside writes and commands do to the
// index and which events they cause.

#include <chrono>
#include <thread>

#include "indexing/index_sync.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "nb_vault/watcher.hpp"
#include "support/vault_harness.hpp"
#include "support/poll.hpp"

namespace nimbra::testing {

struct LiveVault {
  VaultHarness h;
  std::filesystem::path root = h.root;
  std::shared_ptr<nb_vault::InFlight> in_flight = nb_vault::InFlight::create();

  explicit LiveVault(bool watch = true) {
    auto conn = nb_index::open(h.tmp.path() / "index.db");
    if (!conn) throw std::runtime_error(conn.error().chain());
    std::unique_ptr<nb_vault::Watcher> watcher;
    if (watch) {
      auto w = indexing::start_watcher(h.app, h.state, root, in_flight);
      if (!w) throw std::runtime_error(w.error().chain());
      watcher = std::move(*w);
    }
    h.state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), std::move(watcher), in_flight);
  }

  // Takes the watcher out under the lock and waits for it outside, so no batch
  // outlives the test's state.
  ~LiveVault() {
    std::unique_ptr<nb_vault::Watcher> w;
    (void)h.state.with_vault([&](OpenVault& v) -> nb_core::Status {
      w = std::move(v.watcher);
      return {};
    });
    if (w) w->stop_and_wait();
  }

  std::vector<std::string> indexed_paths() {
    auto r = h.state.with_vault([](OpenVault& v) -> nb_core::Result<std::vector<std::string>> {
      auto rows = nb_index::queries::list_files(v.conn);
      if (!rows) return std::unexpected(rows.error());
      std::vector<std::string> out;
      for (auto& row : *rows) out.push_back(row.path);
      return out;
    });
    return r ? *r : std::vector<std::string>{"<error>"};
  }

  // The raw lines of the indexed tasks of one note, in line order.
  std::vector<std::string> indexed_tasks(const std::string& rel) {
    auto r = h.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::vector<std::string>> {
      auto rows = nb_index::queries::tasks_for_file(v.conn, rel);
      if (!rows) return std::unexpected(rows.error());
      std::vector<std::string> out;
      for (auto& row : *rows) out.push_back(std::to_string(row.line) + ":" + row.raw);
      return out;
    });
    return r ? *r : std::vector<std::string>{"<error>"};
  }

  std::optional<uint64_t> baseline(const std::string& rel) {
    auto r = h.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::optional<uint64_t>> {
      std::lock_guard lock(v.content_hashes_mu);
      auto it = v.content_hashes.find(rel);
      if (it == v.content_hashes.end()) return std::optional<uint64_t>();
      return std::optional<uint64_t>(it->second);
    });
    return r ? *r : std::nullopt;
  }

  // Polls `pred` until it holds or `limit` has passed; the limit is generous
  // because the watcher and the index lag behind on a busy machine.
  template <class P>
  static bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    return poll_until(pred, limit);
  }

  void clear_events() {
    std::lock_guard lock(h.app.mu);
    h.app.events.clear();
  }

  // Every `vault:files-changed` payload element, as "kind:path".
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (auto& [name, payload] : h.app.events_named("vault:files-changed"))
      for (auto& c : payload) out.push_back(c["kind"].get<std::string>() + ":" + c["path"].get<std::string>());
    return out;
  }
  bool changed(const std::string& kind_and_path) {
    auto all = changes();
    return std::find(all.begin(), all.end(), kind_and_path) != all.end();
  }

  // Writes a file from outside and waits for its event. The watcher reports
  // changes in the order they happened, so whatever it would report of the
  // changes before has been reported by then: a test asserts after this that
  // something was not. By default the marker is no note, so the index stays
  // as the test made it; after lost events only a rescan reports, and it
  // finds notes only: a test that floods the watcher names a note.
  bool settled(std::string name = {}) {
    if (name.empty()) name = "settle-" + std::to_string(++settles_) + ".txt";
    write_text(root / name, "x");
    return eventually([&] { return changed("upsert:" + name); });
  }

 private:
  int settles_ = 0;
};

}  // namespace nimbra::testing
