#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"

namespace nimbra::commands {

void register_state_commands(Table& t) {
  t.add(
      "close_vault",
      [](const Call& c) -> Reply {
        c.state.close_vault();
        return nullptr;
      },
      Mode::Inline);
  // Whether the open vault's folder is still the one at its path (not moved
  // away or unmounted); null with no vault open.
  t.add("vault_at_path", [](const Call& c) -> Reply {
    auto at = c.state.with_vault([](OpenVault& v) -> nb_core::Result<bool> { return v.dir.at_its_path(); });
    if (!at) return nullptr;
    return *at;
  });
}

}  // namespace nimbra::commands
