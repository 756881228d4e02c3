#pragma once
// The command table and its dispatch: one call in (name, JSON arguments),
// exactly one reply out.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/reply.hpp"
#include "app/runtime.hpp"
#include "commands/args.hpp"

namespace nimbra::commands {

// What a body gets: the shell's handle, the managed state, its arguments.
struct Call {
  AppHandle& app;
  AppState& state;
  Runtime& runtime;
  const Args& args;
};

using Body = std::function<Reply(const Call&)>;
using ReplyFn = std::function<void(Reply)>;
// A body that waits for the user (a dialog) without holding a thread: it reads
// its arguments and starts its work on the thread that delivers the call,
// returns at once, and calls the reply function exactly once, later, from any
// thread.
using DeferredBody = std::function<void(const Call&, ReplyFn)>;

enum class Mode { Inline, Async, Deferred };

struct Command {
  Body body;
  Mode mode = Mode::Async;
  DeferredBody deferred;
};

// The name -> command table. Every module with commands adds its own through a
// `register_*` function (see table.cpp).
class Table {
 public:
  // Both throw std::logic_error for a name outside the 8-28 characters the
  // lookup accepts.
  void add(std::string name, Body body, Mode mode = Mode::Async);
  void add_deferred(std::string name, DeferredBody body);
  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// The full table of the program's commands.
Table build_table();

// "Command {} not found": what the shell answers for an unhandled call.
std::string not_found_message(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(Table table, AppHandle& app, AppState& state, Runtime& runtime);

  // Returns false (and does not call `reply`) when the name is not a command.
  // Inline commands reply before returning; the others reply from a worker.
  bool dispatch_command(std::string_view name, nlohmann::ordered_json args, ReplyFn reply);

 private:
  Reply run(const Command& cmd, std::string_view name, const nlohmann::ordered_json& args);
  void start_deferred(const Command& cmd, std::string_view name, const nlohmann::ordered_json& args, ReplyFn reply);

  Table table_;
  AppHandle& app_;
  AppState& state_;
  Runtime& runtime_;
};

// The page's message for an internal error: its outermost message only.
inline nlohmann::ordered_json err(const nb_core::Error& e) { return e.message(); }

// Converts a library result into a reply: the value's JSON, or `err(error)`.
template <class T>
Reply to_reply(nb_core::Result<T>&& r) {
  if (!r) return std::unexpected(err(r.error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::ordered_json(nullptr);
  } else {
    return nlohmann::ordered_json(std::move(*r));
  }
}

}  // namespace nimbra::commands
