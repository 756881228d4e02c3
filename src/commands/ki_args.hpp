#pragma once
// The assistant commands' own argument readers.

#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "providers/provider.hpp"

namespace nimbra::ki {

// One of the six provider names; any other value refuses the call.
KiProvider provider_arg(const commands::Args& args, std::string_view key);
// An array of chat messages.
std::vector<ChatMessage> messages_arg(const commands::Args& args, std::string_view key);

}  // namespace nimbra::ki
