#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "nb_core/log.hpp"

namespace nimbra::commands {

// The shortest and longest names a command may have; others are not looked up.
constexpr size_t kMinNameLen = 8;
constexpr size_t kMaxNameLen = 28;

std::string Args::describe_type_error(const nlohmann::json& v, const nlohmann::json::exception& e) {
  std::string msg = e.what();
  // nlohmann prefixes "[json.exception.type_error.302] "; the page wants the reason alone.
  if (auto pos = msg.find("] "); pos != std::string::npos) msg.erase(0, pos + 2);
  return fmt::format("{} (got {})", msg, v.dump());
}

void Table::add(std::string name, Body body, Mode mode) { commands_[std::move(name)] = Command{std::move(body), mode}; }

const Command* Table::find(std::string_view name) const {
  if (name.size() < kMinNameLen || name.size() > kMaxNameLen) return nullptr;
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(Table table, AppHandle& app, AppState& state, Runtime& runtime)
    : table_(std::move(table)), app_(app), state_(state), runtime_(runtime) {}

Reply Dispatcher::run(const Command& cmd, std::string_view name, const nlohmann::json& args_json) {
  Args args(name, args_json);
  try {
    return cmd.body(Call{app_, state_, runtime_, args});
  } catch (const ArgError& e) {
    return std::unexpected(nlohmann::json(fmt::format("invalid args `{}` for command `{}`: {}", e.key, name, e.what())));
  } catch (const std::exception& e) {
    // A body that throws is a bug; the page still gets exactly one reply.
    nb_core::log::get("nimbra::commands")->error("command panicked command={} error={}", name, e.what());
    return std::unexpected(nlohmann::json(fmt::format("command {} failed: {}", name, e.what())));
  }
}

bool Dispatcher::dispatch_command(std::string_view name, nlohmann::json args, ReplyFn reply) {
  const Command* cmd = table_.find(name);
  if (!cmd) return false;
  if (cmd->mode == Mode::Inline) {
    reply(run(*cmd, name, args));
    return true;
  }
  runtime_.spawn([this, cmd, name = std::string(name), args = std::move(args), reply = std::move(reply)] {
    reply(run(*cmd, name, args));
  });
  return true;
}

}  // namespace nimbra::commands
