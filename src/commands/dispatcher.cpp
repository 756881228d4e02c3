#include "commands/dispatcher.hpp"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::commands {
namespace {

// True when every string and key in `v` is valid UTF-8, so that the reply can
// be written as JSON text.
bool all_utf8(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::string:
      return nb_core::unicode::valid_utf8(v.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array:
      for (const auto& e : v)
        if (!all_utf8(e)) return false;
      return true;
    case nlohmann::ordered_json::value_t::object:
      for (const auto& [k, e] : v.items())
        if (!nb_core::unicode::valid_utf8(k) || !all_utf8(e)) return false;
      return true;
    default:
      return true;
  }
}

// `v` with invalid UTF-8 in its strings and keys replaced by U+FFFD.
nlohmann::ordered_json lossy(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::string:
      return nb_core::unicode::lossy_utf8(v.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& e : v) out.push_back(lossy(e));
      return out;
    }
    case nlohmann::ordered_json::value_t::object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& [k, e] : v.items()) out[nb_core::unicode::lossy_utf8(k)] = lossy(e);
      return out;
    }
    default:
      return v;
  }
}

// Makes sure the reply can be serialised: a value that cannot (a path that is
// not valid UTF-8) rejects the call; an error value is always delivered, its
// invalid bytes replaced.
Reply serialisable(Reply r) {
  if (r) {
    if (!all_utf8(*r)) return std::unexpected(nlohmann::ordered_json("path contains invalid UTF-8 characters"));
    return r;
  }
  if (!all_utf8(r.error())) return std::unexpected(lossy(r.error()));
  return r;
}

}  // namespace

// The shortest and longest names a command may have; others are not looked up.
constexpr size_t kMinNameLen = 8;
constexpr size_t kMaxNameLen = 28;

namespace {

// A name the lookup would never match is a mistake of the table itself: it
// fails when the table is built, at start, not at the page's first call.
std::string checked_name(std::string name) {
  if (name.size() < kMinNameLen || name.size() > kMaxNameLen) {
    throw std::logic_error(fmt::format("command name {} is not {}-{} characters long", name, kMinNameLen, kMaxNameLen));
  }
  return name;
}

}  // namespace

void Table::add(std::string name, Body body, Mode mode) {
  commands_[checked_name(std::move(name))] = Command{std::move(body), mode};
}

void Table::add_deferred(std::string name, DeferredBody body) {
  commands_[checked_name(std::move(name))] = Command{nullptr, Mode::Deferred, std::move(body)};
}

const Command* Table::find(std::string_view name) const {
  if (name.size() < kMinNameLen || name.size() > kMaxNameLen) return nullptr;
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(Table table, AppHandle& app, AppState& state, Runtime& runtime)
    : table_(std::move(table)), app_(app), state_(state), runtime_(runtime) {}

Reply Dispatcher::run(const Command& cmd, std::string_view name, const nlohmann::ordered_json& args_json) {
  Args args(name, args_json);
  try {
    return serialisable(cmd.body(Call{app_, state_, runtime_, args}));
  } catch (const ArgError& e) {
    return std::unexpected(nlohmann::ordered_json(invalid_args_message(e.key, name, e.what())));
  } catch (const std::exception& e) {
    // A body that throws is a bug; the page still gets exactly one reply.
    nb_core::log::get("nimbra::commands")->error("command panicked command={} error={}", name, e.what());
    return std::unexpected(nlohmann::ordered_json(fmt::format("command {} failed: {}", name, e.what())));
  }
}

void Dispatcher::start_deferred(const Command& cmd, std::string_view name, const nlohmann::ordered_json& args_json,
                                ReplyFn reply) {
  Args args(name, args_json);
  auto shared = std::make_shared<ReplyFn>(std::move(reply));
  try {
    cmd.deferred(Call{app_, state_, runtime_, args}, [shared](Reply r) { (*shared)(serialisable(std::move(r))); });
  } catch (const ArgError& e) {
    (*shared)(std::unexpected(nlohmann::ordered_json(invalid_args_message(e.key, name, e.what()))));
  }
}

bool Dispatcher::dispatch_command(std::string_view name, nlohmann::ordered_json args, ReplyFn reply) {
  const Command* cmd = table_.find(name);
  if (!cmd) return false;
  if (cmd->mode == Mode::Deferred) {
    start_deferred(*cmd, name, args, std::move(reply));
    return true;
  }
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
