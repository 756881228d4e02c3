#include "commands/args.hpp"

#include <fmt/format.h>

namespace nimbra::commands {

std::string Args::describe_type_error(const nlohmann::ordered_json& v, const nlohmann::ordered_json::exception& e) {
  std::string msg = e.what();
  // nlohmann prefixes "[json.exception.type_error.302] "; the page wants the reason alone.
  if (auto pos = msg.find("] "); pos != std::string::npos) msg.erase(0, pos + 2);
  return fmt::format("{} (got {})", msg, describe_value(v));
}

}  // namespace nimbra::commands
