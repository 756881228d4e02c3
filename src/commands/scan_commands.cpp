// `scan_vault`: the index brought in step with the notes on disk.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "indexing/full_scan.hpp"

namespace nimbra::commands {

void register_scan_commands(Table& t) {
  t.add("scan_vault", [](const Call& c) -> Reply { return to_reply(indexing::scan_vault(c.app, c.state)); });
}

}  // namespace nimbra::commands
