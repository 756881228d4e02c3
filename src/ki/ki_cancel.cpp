/*
 * Registers the command that raises the shared STREAM_CANCEL flag, inline, and replies without
 * waiting for the stream to stop.
 */
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "ki/stream_cancel.hpp"

namespace nimbra::commands {

void register_ki_cancel(Table& t) {
  t.add(
      "ki_cancel",
      [](const Call&) -> Reply {
        ki::STREAM_CANCEL.store(true);
        return nullptr;
      },
      Mode::Inline);
}

}  // namespace nimbra::commands
