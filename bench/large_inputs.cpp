// Inputs that once took time out of proportion to their size: a settings file
// with tens of thousands of tree entries (read, and repaired with every entry
// bad), and one long line full of unclosed wikilinks. Prints the time per run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "nb_vault/wikilinks.hpp"
#include "settings/vault_init.hpp"

namespace {

namespace fs = std::filesystem;
namespace vi = nimbra::vault_init;

// A settings text of about 600 KB: 32,000 folder states, each `value`.
std::string settings_text(const char* value) {
  std::string out = "{\n  \"version\": 10,\n  \"ui\": {\n    \"treeExpandedState\": {\n";
  for (int i = 0; i < 32000; ++i) {
    if (i) out += ",\n";
    out += "      \"01_Projekte/Folder-" + std::to_string(i) + "\": " + value;
  }
  out += "\n    }\n  }\n}\n";
  return out;
}

void BM_SettingsRead_32000TreeEntries(benchmark::State& state) {
  static const std::string text = settings_text("true");
  for (auto _ : state) {
    auto s = vi::settings_from_text(text);
    benchmark::DoNotOptimize(s);
  }
  state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_SettingsRead_32000TreeEntries)->Unit(benchmark::kMillisecond);

void BM_SettingsRepair_32000BadValues(benchmark::State& state) {
  static const std::string text = settings_text("\"yes\"");
  const fs::path dir = fs::temp_directory_path() / ("nimbra-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / ".nimbra");
  const fs::path file = dir / ".nimbra" / "settings.json";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    state.ResumeTiming();
    auto s = vi::ensure_settings_complete(file, std::nullopt);
    benchmark::DoNotOptimize(s);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SettingsRepair_32000BadValues)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Wikilinks_UnclosedOnALongLine(benchmark::State& state) {
  std::string line;
  while (line.size() < 1'600'000) line += "[[open ";
  for (auto _ : state) {
    auto links = nb_vault::wikilinks::extract_wikilinks(line);
    benchmark::DoNotOptimize(links);
  }
}
BENCHMARK(BM_Wikilinks_UnclosedOnALongLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
