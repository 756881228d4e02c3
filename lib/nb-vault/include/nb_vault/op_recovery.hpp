#pragma once
// Vault-wide operations cut short (the program killed in the middle of a
// rename, a tag change or a migration step) and making such a vault whole.
//
// Every operation writes its backup's `_manifest.json` with "complete": false
// before its first change and marks it complete when it ends. At the next
// start an incomplete manifest is offered to the user, who finishes the
// operation (the move is made if it was not, and every planned note is
// rewritten from its current text) or restores the backup (the move is
// reversed and each rewritten note gets its copy back). Either way the
// operation's temporary siblings are cleared away and the manifest is marked
// complete. A note changed by someone else since it was rewritten is never
// overwritten.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_vault::op_recovery {

struct Pending {
  std::string id;         // the backup folder's name
  std::string operation;  // "move", "rename-tag", "delete-tag"
  std::string label;
  std::string from;     // vault-relative path, or the old tag
  std::string to;       // vault-relative path, or the new tag ("" for a deletion)
  size_t notes = 0;     // notes the operation planned to rewrite
  std::string started;  // the manifest's timestamp
};

// {"id", "operation", "label", "from", "to", "notes", "started"}.
nlohmann::ordered_json to_json(const Pending& p);

// The operations whose manifests are not marked complete, oldest first.
std::vector<Pending> find_incomplete(const nb_core::VaultDir& vault);

enum class Action { Finish, Restore };

struct Resolved {
  size_t rewritten = 0;           // notes written by finishing
  size_t restored = 0;            // notes given their copy back
  std::vector<std::string> left;  // notes left as they are (changed since), vault-relative
};

// {"rewritten", "restored", "leftAsIs"}.
nlohmann::ordered_json to_json(const Resolved& r);

// Finishes or restores the operation of backup folder `id`.
nb_core::Result<Resolved> resolve(const nb_core::VaultDir& vault, std::string_view id, Action action);

}  // namespace nb_vault::op_recovery
