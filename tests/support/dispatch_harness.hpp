#pragma once
// The command dispatcher in front of a recording shell and a fresh AppState:
// `call` dispatches one command and waits for its reply.

#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "support/recording_app.hpp"

namespace nimbra::testing {

struct DispatchHarness {
  RecordingApp app;
  AppState state;
  Runtime runtime;
  commands::Dispatcher dispatcher;

  explicit DispatchHarness(commands::Table t = commands::build_table())
      : dispatcher(std::move(t), app, state, runtime) {}

  // Dispatches and waits for the reply; nullopt when the call was not handled.
  std::optional<commands::Reply> call(std::string_view name,
                                      nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto fut = promise->get_future();
    if (!dispatcher.dispatch_command(name, std::move(args),
                                     [promise](commands::Reply r) { promise->set_value(std::move(r)); }))
      return std::nullopt;
    return commands::parsed_reply(fut.get());
  }
};

}  // namespace nimbra::testing
