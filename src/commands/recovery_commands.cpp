// Operations cut short, found at the vault's opening and made whole at the
// user's choice: list_incomplete_operations, resolve_incomplete_operation.

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_vault/op_recovery.hpp"
#include "vault_ops/operation_lock.hpp"

namespace nimbra::commands {

namespace rec = nb_vault::op_recovery;

void register_recovery_commands(Table& t) {
  t.add("list_incomplete_operations", [](const Call& c) -> Reply {
    return to_reply(c.state.with_vault([](OpenVault& v) -> nb_core::Result<nlohmann::ordered_json> {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& p : rec::find_incomplete(v.dir)) out.push_back(rec::to_json(p));
      return out;
    }));
  });
  // "action": "finish" or "restore". The rewritten notes reach the index and
  // the page through the watcher like any outside change.
  t.add("resolve_incomplete_operation", [](const Call& c) -> Reply {
    const auto id = c.args.get<std::string>("id");
    const auto action = c.args.get<std::string>("action");
    if (action != "finish" && action != "restore")
      return std::unexpected(nlohmann::ordered_json("unknown action: " + action));
    auto done = vault_ops::with_operation([&] {
      return c.state.with_vault([&](OpenVault& v) -> nb_core::Result<nlohmann::ordered_json> {
        auto r = rec::resolve(v.dir, id, action == "finish" ? rec::Action::Finish : rec::Action::Restore);
        if (!r)
          return std::unexpected(std::move(r.error()).context(action == "finish" ? "finishing the operation failed"
                                                                                 : "restoring the backup failed"));
        return rec::to_json(*r);
      });
    });
    if (!done)
      return std::unexpected(
          nlohmann::ordered_json(done.error().message() + ": " +
                                 (done.error().messages().size() > 1 ? done.error().messages()[1] : std::string())));
    c.app.emit("vault:files-changed", nlohmann::ordered_json::array());
    return *done;
  });
}

}  // namespace nimbra::commands
