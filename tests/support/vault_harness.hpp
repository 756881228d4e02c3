#pragma once
// A temporary vault with the command dispatcher in front of it: a real folder
// under the system's temp dir, XDG_DATA_HOME pointed into it, an AppState with
// the vault open (no index, no watcher), and `call` to run a command and wait
// for its reply.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "nb_vault/watcher.hpp"
#include "support/data_home.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::testing {

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct VaultHarness {
  TempDir tmp;
  std::filesystem::path root;
  std::filesystem::path data_home;
  ScopedEnv data_home_env;
  RecordingApp app;
  AppState state;
  Runtime runtime;
  commands::Dispatcher dispatcher;

  VaultHarness()
      : root(tmp.path() / "vault"),
        data_home(tmp.path() / "data"),
        data_home_env("XDG_DATA_HOME", data_home.string()),
        dispatcher(commands::build_table(), app, state, runtime) {
    std::filesystem::create_directories(root);
    open(root);
  }

  void open(const std::filesystem::path& r) {
    state.set_vault(*nb_core::VaultDir::open(r), nb_index::Connection(), nullptr, nullptr);
  }

  // The reply of the command; fails the test when the name is not a command.
  commands::Reply call(std::string_view name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto fut = promise->get_future();
    if (!dispatcher.dispatch_command(name, std::move(args),
                                     [promise](commands::Reply r) { promise->set_value(std::move(r)); }))
      throw std::runtime_error("not a command: " + std::string(name));
    return commands::parsed_reply(fut.get());
  }

  // The reply's value; throws with the error text when the command failed.
  nlohmann::ordered_json ok(std::string_view name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto r = call(name, std::move(args));
    if (!r) throw std::runtime_error(std::string(name) + " failed: " + r.error().dump());
    return *r;
  }

  // The error text of a command expected to fail.
  std::string error(std::string_view name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto r = call(name, std::move(args));
    if (r) throw std::runtime_error(std::string(name) + " unexpectedly succeeded: " + r->dump());
    return r.error().is_string() ? r.error().get<std::string>() : r.error().dump();
  }
};

}  // namespace nimbra::testing
