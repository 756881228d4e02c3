#include "commands/open_vault.hpp"

#include "commands/registry.hpp"

namespace nimbra::commands {

Reply open_vault(const Call& c, const std::filesystem::path& path, const indexing::OpenVaultSteps& steps) {
  auto status = indexing::open_vault(c.app, c.state, c.runtime, path, steps);
  if (!status) return std::unexpected(err(status.error()));
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["root"] = status->root.string();
  reply["metaDir"] = status->meta_dir.string();
  reply["indexDb"] = status->index_db.string();
  reply["createdMetaDir"] = status->created_meta_dir;
  reply["createdSettings"] = status->created_settings;
  reply["seededPaths"] = status->seeded_paths;
  return nlohmann::ordered_json(reply);
}

void register_open_vault(Table& t) {
  t.add("open_vault", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    return open_vault(c, path, indexing::OpenVaultSteps::real());
  });
}

}  // namespace nimbra::commands
