// ki_cc_engine_available: whether the coding-agent engine is installed.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "providers/cc_locate.hpp"

namespace nimbra::ki {

void register_cc_engine_command(commands::Table& t) {
  t.add("ki_cc_engine_available",
        [](const commands::Call&) -> commands::Reply { return cc_engine::locate_binary().has_value(); });
}

}  // namespace nimbra::ki
