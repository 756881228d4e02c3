// Inputs that once took time out of proportion to their size: a settings file
// with tens of thousands of tree entries (read, and repaired with every entry
// bad), one long line full of unclosed wikilinks, a chain of 300 folders in
// the tree, a 1 MB note of one word repeated in the search, the largest
// message the bridge takes, and a scan beside a sparse 64 GiB note. Prints
// the time per run (and the peak memory of the process at the end).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "app/bridge.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/scan.hpp"
#include "nb_vault/tree.hpp"
#include "nb_vault/wikilinks.hpp"
#include "settings/vault_init.hpp"

namespace {

namespace fs = std::filesystem;
namespace vi = nimbra::vault_init;

// A settings text of about 600 KB: 32,000 folder states, each `value`.
std::string settings_text(const char* value) {
  // Each entry's `value` goes in unquoted, so a caller that wants a JSON string must pass the
  // quotes too. The comma is written before every entry but the first, which leaves none trailing
  // after the last.
  std::string out = "{\n  \"version\": 10,\n  \"ui\": {\n    \"treeExpandedState\": {\n";
  for (int i = 0; i < 32000; ++i) {
    if (i) out += ",\n";
    out += "      \"01_Projekte/Folder-" + std::to_string(i) + "\": " + value;
  }
  out += "\n    }\n  }\n}\n";
  return out;
}

void BM_SettingsRead_32000TreeEntries(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count; the text is built once and stays out of the loop.
  static const std::string text = settings_text("true");
  for (auto _ : state) {
    auto s = vi::settings_from_text(text);
    // Keeps the result observable, so the compiler can't drop the parse as unused work.
    benchmark::DoNotOptimize(s);
  }
  state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_SettingsRead_32000TreeEntries)->Unit(benchmark::kMillisecond);

void BM_SettingsRepair_32000BadValues(benchmark::State& state) {
  // The escaped quotes make each state the JSON string "yes" where the other benchmark writes a
  // bare true.
  static const std::string text = settings_text("\"yes\"");
  const fs::path dir = fs::temp_directory_path() / ("nimbra-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / ".nimbra");
  const fs::path file = dir / ".nimbra" / "settings.json";
  for (auto _ : state) {
    state.PauseTiming();
    // Every run starts from the same bad text, whatever the previous run left in the file. The
    // unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
    // closed before timing resumes.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    state.ResumeTiming();
    auto s = vi::ensure_settings_complete(file, std::nullopt);
    benchmark::DoNotOptimize(s);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SettingsRepair_32000BadValues)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Wikilinks_UnclosedOnALongLine(benchmark::State& state) {
  // The seven-byte piece is repeated 228,572 times, giving 1,600,004 bytes without a single "]]".
  // A search for the closing brackets that restarts at each opening would read to the end of the
  // line every time.
  std::string line;
  while (line.size() < 1'600'000) line += "[[open ";
  for (auto _ : state) {
    auto links = nb_vault::wikilinks::extract_wikilinks(line);
    benchmark::DoNotOptimize(links);
  }
}
BENCHMARK(BM_Wikilinks_UnclosedOnALongLine)->Unit(benchmark::kMillisecond);

// The process id keeps parallel runs apart and `name` keeps the benchmarks of one run apart. A
// directory left behind under the same name is emptied first; removing one that doesn't exist is
// no error.
fs::path bench_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("nimbra-bench-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_ListTree_ChainOf300Folders(benchmark::State& state) {
  const fs::path root = bench_dir("chain");
  fs::path deepest = root;
  // Each level adds "/d", so the chain adds 600 bytes to the root's path: deep, yet well below the
  // path length limit of Linux.
  for (int i = 0; i < 300; ++i) deepest /= "d";
  fs::create_directories(deepest);
  std::ofstream(deepest / "bottom.md") << "x";
  size_t bytes = 0;
  for (auto _ : state) { bytes = nb_vault::tree::list_tree_json(root, nullptr)->size(); }
  state.counters["reply_KB"] = static_cast<double>(bytes) / 1024.0;
  fs::remove_all(root);
}
BENCHMARK(BM_ListTree_ChainOf300Folders)->Unit(benchmark::kMillisecond);

void BM_Search_RepetitiveNoteOf1MB(benchmark::State& state) {
  // The loop below stops at the first length of at least 1,048,576 bytes: 174,763 words of six
  // bytes each, 1,048,578 in total.
  const fs::path dir = bench_dir("search");
  auto conn = nb_index::open(dir / "index.sqlite");
  nb_index::writer::FileSnapshot note;
  note.path = "zebras.md";
  while (note.fts_text.size() < (1u << 20)) note.fts_text += "zebra ";
  (void)nb_index::writer::upsert_file(*conn, note);
  for (auto _ : state) {
    auto hits = nb_index::queries::search_fulltext_scoped(*conn, "zebra", 50, nb_index::queries::FulltextScope::all());
    benchmark::DoNotOptimize(hits);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Search_RepetitiveNoteOf1MB)->Unit(benchmark::kMillisecond);

void BM_BridgeParse_LargestMessage(benchmark::State& state) {
  const std::string head = R"({"kind":"invoke","cmd":"write_file_content","args":{"path":"n.md","content":")";
  std::string text = head;
  // The 3 is the length of the closing `"}}` added next, so the finished message is exactly
  // kMaxMessageBytes long. Changing that tail means changing this number.
  text.append(nimbra::bridge::kMaxMessageBytes - head.size() - 3, 'x');
  text += "\"}}";
  for (auto _ : state) {
    auto parsed = nimbra::bridge::parse_message(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_BridgeParse_LargestMessage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Scan_BesideASparse64GiBNote(benchmark::State& state) {
  const fs::path root = bench_dir("sparse");
  for (int i = 0; i < 200; ++i) std::ofstream(root / ("n" + std::to_string(i) + ".md")) << "- [ ] task " << i << "\n";
  std::ofstream(root / "k.md").close();
  // Growing the file writes no data, so on a file system with sparse files it takes almost no disk
  // space. The shift is done in uintmax_t because 64 << 30 doesn't fit in an int.
  fs::resize_file(root / "k.md", uintmax_t{64} << 30);
  size_t indexed = 0;
  for (auto _ : state) {
    auto scan = nb_vault::scan::scan_vault_incremental(root, nb_core::vault::VaultPaths::defaults(), {}, nullptr);
    // Only the last scan's count is kept; the folder holds 200 small notes and the huge one.
    indexed = scan.changed.size();
  }
  state.counters["indexed"] = static_cast<double>(indexed);
  fs::remove_all(root);
}
BENCHMARK(BM_Scan_BesideASparse64GiBNote)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the memory line can follow the results.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes, hence the single division. It is the high-water mark over
  // all benchmarks that ran, so judging one alone needs a filter on the command line.
  std::printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
