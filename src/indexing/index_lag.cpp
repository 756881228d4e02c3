/*
 * Reports to the page when the index falls behind the notes and when it has caught up. The watcher
 * holds that state between calls: a failed write asks it for a rescan, and a rescan applied in
 * full clears the request. Both reporting functions work out the event inside with_vault, emit it
 * afterwards, and do nothing once another root is open.
 */
#include "indexing/index_lag.hpp"

#include "nb_core/log.hpp"
#include "nb_vault/watcher.hpp"

namespace fs = std::filesystem;

namespace nimbra::indexing {
namespace {

auto logger() { return nb_core::log::get("nimbra::indexing"); }

}  // namespace

std::optional<nlohmann::ordered_json> mark_index_behind(OpenVault& v, const std::string& error) {
  // Without a watcher (a vault opened for a test) nothing retries; the next
  // scan makes it up.
  const int asked = v.watcher ? v.watcher->request_rescan() : 1;
  logger()->warn("index is behind the notes; rescan asked for attempt={} error={}", asked, error);
  // The page heard at attempt 1; attempt 2 and later only ask again.
  if (asked > 1) return std::nullopt;
  return nlohmann::ordered_json{{"behind", true}, {"error", error}};
}

void index_fell_behind(AppHandle& app, AppState& state, const fs::path& root, const std::string& error) {
  auto event = state.with_vault([&](OpenVault& v) -> nb_core::Result<std::optional<nlohmann::ordered_json>> {
    if (v.root != root) return std::optional<nlohmann::ordered_json>();
    return mark_index_behind(v, error);
  });
  if (event && *event) app.emit(kIndexBehindEvent, **event);
}

void index_caught_up(AppHandle& app, AppState& state, const fs::path& root) {
  auto was_behind = state.with_vault([&](OpenVault& v) -> nb_core::Result<bool> {
    // The root is compared first, so a rescan of a replaced vault never reaches the open vault's
    // watcher.
    return v.root == root && v.watcher && v.watcher->rescan_applied();
  });
  if (!was_behind || !*was_behind) return;
  logger()->info("index caught up with the notes");
  app.emit(kIndexBehindEvent, nlohmann::ordered_json{{"behind", false}});
}

bool index_behind(OpenVault& v) { return v.watcher && v.watcher->rescan_outstanding(); }

}  // namespace nimbra::indexing
