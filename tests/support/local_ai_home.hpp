#pragma once
// A user data directory with the local engine's folder in it, and what the
// tests place there: `meta.json`, model files and the stand-in server program.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "local_engine/local_engine.hpp"
#include "support/data_home.hpp"

namespace nimbra::testing {

class LocalAiHome {
 public:
  LocalAiHome() {
    // Quick health checks: a try every 20 ms.
    ki::local_engine::set_health_timing({std::chrono::milliseconds(20), 1500, std::chrono::milliseconds(2000)});
  }
  ~LocalAiHome() {
    ki::local_engine::stop();
    ki::local_engine::set_health_timing({});
  }

  std::filesystem::path dir() const { return home_.app_dir() / "local-ai"; }
  std::filesystem::path record_dir() const { return scratch_.path(); }
  const TempDataHome& home() const { return home_; }

  void write(const std::filesystem::path& rel, const std::string& bytes) const {
    std::filesystem::create_directories((dir() / rel).parent_path());
    std::ofstream(dir() / rel, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The stand-in server program at `rel` below engine/b9870.
  void place_server(const std::filesystem::path& rel = "llama-server") const {
    auto to = dir() / "engine" / ki::local_engine::kEngineTag / rel;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(FAKE_LLAMA_SERVER, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
  }

  // An installed first catalog model whose model file is `scenario`, the
  // recording folder filled in.
  void install(nlohmann::json scenario = nlohmann::json::object(), bool projector = true) const {
    scenario["record"] = record_dir().string();
    const auto& spec = ki::local_engine::CATALOG[0];
    write("meta.json", R"({"engineTag": "b9870", "modelId": "gemma-4-e4b"})");
    write(std::filesystem::path("models") / spec.model_file, scenario.dump());
    if (projector) write(std::filesystem::path("models") / spec.projector_file, "projector");
    place_server();
  }

 private:
  TempDataHome home_;
  TempDir scratch_;
};

}  // namespace nimbra::testing
