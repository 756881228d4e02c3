/*
 * Opens a vault for the page and replies with the paths and flags of what was prepared. The
 * command first tries to take an opening already made for the path; only without one does it run
 * the full opening with the real steps. Both ways end in status_reply, so the page sees one reply
 * shape.
 */
#include "commands/open_vault.hpp"

#include "commands/registry.hpp"

namespace nimbra::commands {

namespace {

// What the opening prepared.
Reply status_reply(const vault_init::VaultStatus& status) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["root"] = status.root.string();
  reply["metaDir"] = status.meta_dir.string();
  reply["indexDb"] = status.index_db.string();
  reply["createdMetaDir"] = status.created_meta_dir;
  reply["createdSettings"] = status.created_settings;
  reply["seededPaths"] = status.seeded_paths;
  return nlohmann::ordered_json(reply);
}

}  // namespace

// The steps are the caller's choice; the command below passes the real ones.
Reply open_vault(const Call& c, const std::filesystem::path& path, const indexing::OpenVaultSteps& steps) {
  auto status = indexing::open_vault(c.app, c.state, c.runtime, path, steps);
  if (!status) return std::unexpected(err(status.error()));
  return status_reply(*status);
}

void register_open_vault(Table& t) {
  t.add("open_vault", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    if (auto early = indexing::take_early_opening(c.state, path)) return status_reply(*early);
    return open_vault(c, path, indexing::OpenVaultSteps::real());
  });
}

}  // namespace nimbra::commands
