#pragma once
// Integer arguments decoded strictly: the plain JSON-to-number conversion
// would turn -1 into 4294967295 and 2.5 into 2, where the page's call must fail
// instead.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/args.hpp"

namespace nimbra::commands {

// A whole number from 0 to 4294967295; otherwise the invalid-arguments reply.
uint32_t u32_arg(const Args& args, std::string_view key);
// The same, where a missing key or null means none.
std::optional<uint32_t> opt_u32_arg(const Args& args, std::string_view key);
// An array of whole numbers that fit a signed 64-bit integer.
std::vector<int64_t> i64_list_arg(const Args& args, std::string_view key);

}  // namespace nimbra::commands
