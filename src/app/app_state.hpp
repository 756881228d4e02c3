#pragma once
// The one managed application state: the open vault (if any) behind one lock,
// the full-text merging done while its commands pause,
// the queue of files the operating system asked the program to open, and the
// record of outside paths the user handed over.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/handed_over.hpp"
#include "app/idle_work.hpp"
#include "app/runtime.hpp"
#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_index/connection.hpp"

namespace nb_vault {
class Watcher;
class InFlight;
}  // namespace nb_vault

namespace nimbra {

// The open vault. Fields are released in declaration order, after the
// today-marker task has been aborted.
struct OpenVault {
  std::filesystem::path root;
  // Every file access of the vault goes through it.
  nb_core::VaultDir dir;
  nb_index::Connection conn;
  std::unique_ptr<nb_vault::Watcher> watcher;
  std::shared_ptr<nb_vault::InFlight> in_flight;
  // Vault-relative path -> content hash last read or written through the page.
  std::mutex content_hashes_mu;
  std::map<std::string, uint64_t> content_hashes;
  std::optional<AbortHandle> today_marker_abort;

  OpenVault(nb_core::VaultDir dir, nb_index::Connection conn, std::unique_ptr<nb_vault::Watcher> watcher,
            std::shared_ptr<nb_vault::InFlight> in_flight);
  ~OpenVault();
  OpenVault(const OpenVault&) = delete;
  OpenVault& operator=(const OpenVault&) = delete;
};

inline constexpr const char* kNoVaultOpen = "no vault open";

class AppState {
 public:
  AppState() = default;

  // Runs `body(OpenVault&)` under the vault lock. When no vault is open the
  // result is the error "no vault open". `body` returns an `std::expected<T, E>`
  // whose E is nb_core::Error or a message (string, JSON). The lock is not
  // re-entrant: the body must not call other AppState operations on the vault.
  template <class F>
  auto with_vault(F&& body) -> std::invoke_result_t<F, OpenVault&> {
    using R = std::invoke_result_t<F, OpenVault&>;
    // Told once the lock is released again.
    struct Touch {
      IdleWork& work;
      ~Touch() { work.touch(); }
    } touch{idle_merge_};
    std::lock_guard lock(vault_mu_);
    if (!vault_) {
      using E = typename R::error_type;
      if constexpr (std::is_constructible_v<E, nb_core::Error>) {
        return R(std::unexpect, E(nb_core::Error(kNoVaultOpen)));
      } else {
        return R(std::unexpect, E(std::string(kNoVaultOpen)));
      }
    }
    return std::forward<F>(body)(*vault_);
  }

  // A copy of the open vault's root, held under the lock only while copying.
  std::optional<std::filesystem::path> vault_root();

  // Replaces the open vault (releasing the previous one under the lock).
  void set_vault(nb_core::VaultDir dir, nb_index::Connection conn, std::unique_ptr<nb_vault::Watcher> watcher,
                 std::shared_ptr<nb_vault::InFlight> in_flight);

  // Stores the handle of the vault's today-marker task, aborting the previous
  // one; with no vault open the given task is aborted at once.
  void set_today_marker_abort(AbortHandle handle);

  // Releases the open vault, if any.
  void close_vault();

  void push_pending_open(const std::vector<std::filesystem::path>& paths);
  std::vector<std::filesystem::path> take_pending_open();

  // A folder handed over to be opened as the vault; a newer one replaces it.
  void set_pending_vault(std::filesystem::path folder);
  std::optional<std::filesystem::path> take_pending_vault();

  // The outside paths the user handed over in this run.
  HandedOverPaths& handed_over() { return handed_over_; }

 private:
  static void release(std::unique_ptr<OpenVault>& vault);
  // One step of the full-text index's merging, under the vault lock; whether
  // more may remain.
  bool merge_step();

  std::mutex vault_mu_;
  std::unique_ptr<OpenVault> vault_;
  std::mutex pending_mu_;
  std::vector<std::filesystem::path> pending_open_;
  std::optional<std::filesystem::path> pending_vault_;
  HandedOverPaths handed_over_;
  // The full-text merging the saves leave, done while the commands pause.
  // Last, so its thread ends before the vault goes.
  IdleWork idle_merge_{[this] { return merge_step(); }, IdleWork::Timing{}};
};

}  // namespace nimbra
