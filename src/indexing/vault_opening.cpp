#include "indexing/vault_opening.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/app_settings.hpp"
#include "app/asset_scope.hpp"
#include "indexing/listed_files.hpp"
#include "indexing/index_sync.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/writer.hpp"
#include "settings/vault_init.hpp"
#include "tasks/today_marker.hpp"
#include "vault_ops/trash.hpp"

namespace nimbra::indexing {
namespace {

auto logger() { return nb_core::log::get("nimbra::commands::open_vault"); }

// Two openings racing each other could leave the asset scope on one vault
// while the other is installed; one opening runs at a time.
std::mutex& open_mutex() {
  static std::mutex mu;
  return mu;
}

// The opening begun at the program's start, until a caller takes it.
struct Early {
  std::mutex mu;
  std::optional<std::filesystem::path> path;
  std::shared_future<nb_core::Result<vault_init::VaultStatus>> done;
};

Early& early() {
  static Early e;
  return e;
}

int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

OpenVaultSteps OpenVaultSteps::real() {
  return OpenVaultSteps{[](AppHandle& app, AppState& state, const std::filesystem::path& root,
                           std::shared_ptr<nb_vault::InFlight> in_flight) {
                          return indexing::start_watcher(app, state, root, std::move(in_flight));
                        },
                        [](const std::filesystem::path& root) { return app_settings::record_opened_vault(root); }};
}

nb_core::Result<vault_init::VaultStatus> open_vault(AppHandle& app, AppState& state, Runtime& runtime,
                                                    const std::filesystem::path& path, const OpenVaultSteps& steps) {
  // Opening makes every file below the folder readable by the page and writes
  // into it, so only a folder the user handed over may become the vault.
  if (!state.handed_over().contains(path))
    return nb_core::fail(
        "{}", nb_core::unicode::lossy_utf8(fmt::format("path was not chosen by the user: {}", path.string())));
  std::lock_guard serial(open_mutex());
  const auto start = std::chrono::steady_clock::now();

  auto status = vault_init::open_vault(path);
  if (!status) return std::unexpected(std::move(status.error()));
  for (const auto& p : {status->root, status->meta_dir, status->index_db}) {
    if (!nb_core::unicode::valid_utf8(p.string())) { return nb_core::fail("path contains invalid UTF-8 characters"); }
  }

  auto conn = nb_index::open(status->index_db);
  if (!conn) return std::unexpected(std::move(conn.error()));

  auto dir = nb_core::VaultDir::open(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The clean-up of stale rows (the new connection and the folder listings)
  // and the watcher's set-up (the folders' watches) share nothing, so the
  // clean-up runs beside it; it has ended before the vault is installed.
  auto purge = std::async(std::launch::async, [&conn, &dir] {
    ListedFiles exists(*dir);
    return nb_index::writer::purge_stale_files(*conn, std::ref(exists));
  });

  auto in_flight = nb_vault::InFlight::create();
  const auto watcher_start = std::chrono::steady_clock::now();
  auto watcher = steps.start_watcher(app, state, path, in_flight);
  if (watcher) logger()->info("watcher setup done ms={}", ms_since(watcher_start));

  if (auto purged = purge.get(); !purged) {
    logger()->warn("purge_stale_files at vault-open failed error={}", purged.error().message());
  } else if (*purged > 0) {
    logger()->info("purged stale index rows at vault-open count={}", *purged);
  }
  if (!watcher) return std::unexpected(std::move(watcher.error()));  // the new connection closes here

  auto previous = state.vault_root();
  state.set_vault(std::move(*dir), std::move(*conn), std::move(*watcher), in_flight);

  auto& scope = asset_scope::global();
  if (previous && *previous != path) {
    if (auto f = scope.forbid_dir(*previous); !f) {
      logger()->warn("asset scope forbid_directory(previous vault) failed error={}", f.error().message());
    }
  }
  if (auto a = scope.allow_dir(path); !a) {
    logger()->warn("asset scope allow_directory(vault) failed error={}", a.error().message());
  }

  // The vault is open by now: a last-vault record that cannot be written only
  // costs the next start its vault, so the opening goes on.
  if (auto recorded = steps.record_opened_vault(path); !recorded) {
    logger()->error("recording the last vault failed path={} error={}", path.string(), recorded.error().chain());
  }

  auto swept = state.with_vault([](OpenVault& v) { return trash::sweep_old(v.dir); });
  if (!swept) { logger()->warn("trash sweep on vault open failed error={}", swept.error().message()); }

  // The catch-up of nights missed while the program was closed runs after
  // the page's first scan (scan_vault): until then the index knows nothing
  // of markers added meanwhile, or nothing at all when it was rebuilt.
  state.set_today_marker_abort(today_marker::spawn_task(app, state, runtime));

  logger()->info("open_vault complete total_ms={}", ms_since(start));
  return std::move(*status);
}

void begin_early_opening(AppHandle& app, AppState& state, Runtime& runtime, const std::filesystem::path& path) {
  auto opened = std::make_shared<std::promise<nb_core::Result<vault_init::VaultStatus>>>();
  {
    auto& e = early();
    std::lock_guard lock(e.mu);
    e.path = path;
    e.done = opened->get_future().share();
  }
  runtime.spawn_blocking([&app, &state, &runtime, path, opened] {
    opened->set_value(open_vault(app, state, runtime, path, OpenVaultSteps::real()));
  });
}

std::optional<vault_init::VaultStatus> take_early_opening(AppState& state, const std::filesystem::path& path) {
  std::optional<std::filesystem::path> begun;
  std::shared_future<nb_core::Result<vault_init::VaultStatus>> done;
  {
    auto& e = early();
    std::lock_guard lock(e.mu);
    begun = std::exchange(e.path, std::nullopt);
    done = std::exchange(e.done, {});
  }
  if (!begun) return std::nullopt;
  // Even an opening of another folder must have ended: it would install its
  // vault after the caller's.
  const auto& result = done.get();
  if (*begun != path || !result || state.vault_root() != path) return std::nullopt;
  logger()->info("open_vault answered by the opening begun at the start");
  return *result;
}

}  // namespace nimbra::indexing
