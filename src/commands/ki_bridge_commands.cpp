// The commands over the on-device bridge: ki_apple_available, and
// read_document_text, the text of a document attached to a chat message;
// with them ki_attachment_private, whether an attachment holds private text.

#include "agent/cloud_rules.hpp"
#include "agent/privacy.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "providers/docs.hpp"
#include "providers/ondevice.hpp"

namespace nimbra::ki {

void register_bridge_commands(commands::Table& t) {
  t.add("ki_apple_available", [](const commands::Call&) -> commands::Reply { return ondevice::available(); });

  t.add("read_document_text", [](const commands::Call& c) -> commands::Reply {
    const std::filesystem::path path = c.args.get<std::string>("path");
    // A script in the page must not send any readable file to a cloud model.
    if (!path.is_absolute() || !c.state.handed_over().contains(path))
      return std::unexpected(nlohmann::ordered_json("path was not chosen by the user: " + path.string()));
    std::optional<nb_core::VaultDir> vault;
    if (auto root = c.state.vault_root())
      if (auto dir = nb_core::VaultDir::open(*root)) vault = std::move(*dir);
    auto doc = docs::extract(path, vault ? &*vault : nullptr);
    if (!doc) return std::unexpected(nlohmann::ordered_json(doc.error().message()));
    return docs::to_json(*doc);
  });

  t.add("ki_attachment_private", [](const commands::Call& c) -> commands::Reply {
    const std::filesystem::path path = c.args.get<std::string>("path");
    if (!path.is_absolute() || !c.state.handed_over().contains(path))
      return std::unexpected(nlohmann::ordered_json("path was not chosen by the user: " + path.string()));
    return commands::attachment_private(c.state, path, cloud_rules(c.state.vault_root()).sensitive);
  });
}

}  // namespace nimbra::ki
