#pragma once
// A temporary vault folder and a dispatcher over the real command table, for
// tests that call commands as the page does.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "commands/dispatcher.hpp"
#include "nb_core/fs.hpp"
#include "support/recording_app.hpp"

namespace nimbra::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nb-vault-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string get(const std::filesystem::path& p) {
  auto r = nb_core::fs::read_file(p);
  return r ? *r : std::string("<unreadable>");
}

struct CommandHarness {
  RecordingApp app;
  AppState state;
  Runtime runtime;
  commands::Dispatcher dispatcher{commands::build_table(), app, state, runtime};

  // Dispatches and waits for the reply.
  commands::Reply call(std::string_view name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto fut = promise->get_future();
    if (!dispatcher.dispatch_command(name, std::move(args),
                                     [promise](commands::Reply r) { promise->set_value(std::move(r)); }))
      return std::unexpected(nlohmann::json("not handled"));
    return fut.get();
  }
};

}  // namespace nimbra::testing
