/*
 * Keeps the open vault behind one mutex and the pending files and folder behind another, so
 * queuing a path never waits for a vault command. A vault enters through set_vault and leaves
 * through close_vault or the next set_vault, its today-marker task aborted first.
 */
#include "app/app_state.hpp"

#include "nb_core/log.hpp"
#include "nb_index/fts_merge.hpp"
#include "nb_vault/watcher.hpp"

namespace nimbra {

// `root` is declared before `dir`, so it is copied from `dir_` before that is moved away.
OpenVault::OpenVault(nb_core::VaultDir dir_, nb_index::Connection conn_, std::unique_ptr<nb_vault::Watcher> watcher_,
                     std::shared_ptr<nb_vault::InFlight> in_flight_)
    : root(dir_.root()),
      dir(std::move(dir_)),
      conn(std::move(conn_)),
      watcher(std::move(watcher_)),
      in_flight(std::move(in_flight_)) {}

OpenVault::~OpenVault() {
  if (today_marker_abort) today_marker_abort->abort();
  // Release in declaration order (members would otherwise go in reverse).
  root.clear();
  conn = nb_index::Connection();
  watcher.reset();
  in_flight.reset();
  content_hashes.clear();
}

void AppState::release(std::unique_ptr<OpenVault>& vault) { vault.reset(); }

bool AppState::merge_step() {
  std::lock_guard lock(vault_mu_);
  if (!vault_) return false;
  auto merged = nb_index::fts_merge::step(vault_->conn);
  // A failed step answers false, just like an index with nothing left to merge.
  if (!merged) {
    nb_core::log::get("nimbra::app")->warn("full-text merge step failed error={}", merged.error().message());
    return false;
  }
  return *merged;
}

std::optional<std::filesystem::path> AppState::vault_root() {
  std::lock_guard lock(vault_mu_);
  if (!vault_) return std::nullopt;
  return vault_->root;
}

void AppState::set_vault(nb_core::VaultDir dir, nb_index::Connection conn, std::unique_ptr<nb_vault::Watcher> watcher,
                         std::shared_ptr<nb_vault::InFlight> in_flight) {
  // Built before the lock is taken, which then covers just the release of the old vault and the
  // swap.
  auto next = std::make_unique<OpenVault>(std::move(dir), std::move(conn), std::move(watcher), std::move(in_flight));
  std::lock_guard lock(vault_mu_);
  release(vault_);
  vault_ = std::move(next);
}

void AppState::set_today_marker_abort(AbortHandle handle) {
  std::lock_guard lock(vault_mu_);
  // The vault may have been closed before the handle arrives; no later release would then abort
  // this task.
  if (!vault_) {
    handle.abort();
    return;
  }
  if (vault_->today_marker_abort) vault_->today_marker_abort->abort();
  vault_->today_marker_abort = std::move(handle);
}

void AppState::close_vault() {
  std::lock_guard lock(vault_mu_);
  release(vault_);
}

void AppState::push_pending_open(const std::vector<std::filesystem::path>& paths) {
  std::lock_guard lock(pending_mu_);
  pending_open_.insert(pending_open_.end(), paths.begin(), paths.end());
}

std::vector<std::filesystem::path> AppState::take_pending_open() {
  std::lock_guard lock(pending_mu_);
  return std::exchange(pending_open_, {});
}

void AppState::set_pending_vault(std::filesystem::path folder) {
  std::lock_guard lock(pending_mu_);
  pending_vault_ = std::move(folder);
}

std::optional<std::filesystem::path> AppState::take_pending_vault() {
  std::lock_guard lock(pending_mu_);
  // Moving out of an optional leaves it engaged, so the exchange with nullopt is what makes a
  // second call return nothing.
  return std::exchange(pending_vault_, std::nullopt);
}

}  // namespace nimbra
