// Paths from the page as long as the system allows, and longer: resolving a
// chain of existing folders just under PATH_MAX, the same chain of missing
// ones, and a 4 MB path that is refused before any lookup. Prints the time
// per resolution.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "nb_vault/path_safety.hpp"

namespace {

namespace fs = std::filesystem;
namespace ps = nb_vault::path_safety;

// A vault holding a chain of folders "a/a/…" whose path fills most of PATH_MAX.
struct DeepVault {
  fs::path root = fs::temp_directory_path() / ("nimbra-bench-paths-" + std::to_string(::getpid()));
  std::string chain;

  DeepVault() {
    fs::create_directories(root);
    int here = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (chain.size() + root.native().size() < PATH_MAX - 200) {
      ::mkdirat(here, "a", 0755);
      int next = ::openat(here, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(here);
      here = next;
      chain += "a/";
    }
    ::close(here);
  }
  ~DeepVault() { fs::remove_all(root); }
};

DeepVault& deep_vault() {
  static DeepVault vault;
  return vault;
}

void resolve_each(benchmark::State& state, const std::string& rel, size_t components) {
  auto dir = nb_core::VaultDir::open(deep_vault().root);
  for (auto _ : state) {
    auto r = ps::resolve_relative(*dir, rel);
    benchmark::DoNotOptimize(r);
  }
  state.counters["components"] = static_cast<double>(components);
  state.counters["bytes"] = static_cast<double>(rel.size());
}

void BM_ResolveExistingChainNearPathMax(benchmark::State& state) {
  const std::string& chain = deep_vault().chain;
  resolve_each(state, chain + "n.md", chain.size() / 2 + 1);
}
BENCHMARK(BM_ResolveExistingChainNearPathMax)->Unit(benchmark::kMillisecond);

void BM_ResolveMissingChainNearPathMax(benchmark::State& state) {
  std::string rel;
  while (rel.size() < PATH_MAX - 300) rel += "\xc3\xbc/";  // "ü/": listed, not just looked up
  resolve_each(state, rel + "n.md", rel.size() / 3 + 1);
}
BENCHMARK(BM_ResolveMissingChainNearPathMax)->Unit(benchmark::kMillisecond);

void BM_RefuseA4MegabytePath(benchmark::State& state) {
  std::string rel;
  while (rel.size() < (4u << 20)) rel += "a/";
  resolve_each(state, rel, rel.size() / 2);
}
BENCHMARK(BM_RefuseA4MegabytePath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
