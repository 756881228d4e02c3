// list_tree: the vault tree for the sidebar, walked fresh on each call.

#include "commands/dispatcher.hpp"
#include "indexing/index_progress.hpp"
#include "commands/registry.hpp"
#include "nb_vault/tree.hpp"

namespace nimbra::commands {

void register_tree_commands(Table& t) {
  t.add("list_tree", [](const Call& c) -> Reply {
    // Only the root is copied under the vault lock; the walk runs without it so
    // other vault commands are not held up by a large tree.
    const auto root = c.state.vault_root();
    if (!root) return std::unexpected(nlohmann::ordered_json(kNoVaultOpen));
    indexing::ProgressThrottle progress(c.app);
    auto tree = nb_vault::tree::list_tree_json(*root, [&](uint64_t n, const std::string& rel) { progress(n, rel); });
    if (!tree) return std::unexpected(err(tree.error()));
    return json_text_reply(*tree);
  });
}

}  // namespace nimbra::commands
