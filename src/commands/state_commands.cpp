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
}

}  // namespace nimbra::commands
