// The vault tree and the opening of a vault on trees with many folders, each
// beside a stat walk of the same tree in the same run: `list_tree` (its reply
// text as the shell hands it to the page) and `open_vault` (the watcher's
// set-up included). Prints figures; asserts nothing.
//
//   bench_tree_walk [--shape folders|deep] [--notes N] [--runs R] [--vault DIR]
//
// Shapes (both when none is named):
//   folders  N notes (default 48,000), each in a folder of its own, the
//            folders nested six to a parent (about seven levels);
//   deep     N notes (default 7,338), five to a folder, the folders in chains
//            24 levels deep.
// Names are mixed-case, a quarter of them with umlauts. With --vault the
// folder DIR is measured as it is (open_vault adds its ".nimbra" there).

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/recording_app.hpp"
#include "app/app_state.hpp"
#include "app/bridge.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "indexing/index_sync.hpp"
#include "nb_core/log.hpp"
#include "stat_walk.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

const char* const kWords[] = {"Übersicht", "Abläufe",    "Kapitel",   "Grundlagen",    "Anhang",
                              "Prüfung",   "Notizen",    "Referenz",  "Beispiele",     "Größen",
                              "Handbuch",  "Einführung", "Werkzeuge", "Schnittstellen"};

// A folder or note name: two words and a number, mixed case.
std::string name_of(size_t i) {
  const size_t n = std::size(kWords);
  std::string a = kWords[i % n], b = kWords[(i / n + 3) % n];
  if (i % 4 != 0) {  // three in four names plain ASCII
    a = kWords[2 + i % 2];
    b = kWords[6 + (i / 2) % 3];
  }
  return fmt::format("{} {} {}", a, i, b);
}

std::string note_text(size_t i) {
  std::string s = fmt::format("# {}\n\n", name_of(i));
  for (int line = 0; line < 12; ++line)
    s += fmt::format("Some prose about [[{}]] and what line {} of this document holds.\n", name_of(i * 7 + line), line);
  return s;
}

void write_note(const fs::path& p, size_t i) { std::ofstream(p, std::ios::binary) << note_text(i); }

// One note to a folder, the folders nested six to a parent.
void make_folders(const fs::path& root, size_t notes) {
  std::vector<fs::path> dirs;
  dirs.reserve(notes);
  for (size_t k = 0; k < notes; ++k) {
    const fs::path parent = k < 6 ? root : dirs[(k - 6) / 6];
    dirs.push_back(parent / name_of(k));
    fs::create_directory(dirs.back());
    write_note(dirs.back() / (name_of(k) + ".md"), k);
  }
}

// Five notes to a folder, the folders in chains 24 deep.
void make_deep(const fs::path& root, size_t notes) {
  fs::path dir;
  for (size_t k = 0; k * 5 < notes; ++k) {
    dir = (k % 24 == 0 ? root : dir) / name_of(k);
    fs::create_directory(dir);
    for (size_t j = k * 5; j < std::min(notes, k * 5 + 5); ++j) write_note(dir / (name_of(j) + ".md"), j);
  }
}

struct Program {
  nimbra::testing::RecordingApp app;
  nimbra::AppState state;
  nimbra::Runtime runtime;
  nimbra::commands::Dispatcher dispatcher{nimbra::commands::build_table(), app, state, runtime};

  // The reply text the shell hands to the page.
  std::string call(std::string_view name, const json& args) {
    std::promise<nimbra::commands::Reply> p;
    auto f = p.get_future();
    dispatcher.dispatch_command(name, args, [&](nimbra::commands::Reply r) { p.set_value(std::move(r)); });
    auto r = f.get();
    if (!r) throw std::runtime_error(std::string(name) + ": " + r.error().dump());
    return nimbra::bridge::reply_envelope(r);
  }
};

// The processor time of all the process's threads: on a loaded machine it
// moves far less than the time on the clock, which includes waiting for a
// processor.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs of the walk, list_tree and open_vault (of the indexed vault), alternating so that load moves
// all three alike; prints each one's median and its ratio to the walk's, on the clock and in
// processor time.
void measure(const std::string& label, const fs::path& root, int runs) {
  Program prog;
  prog.state.handed_over().add(root);
  const json open_args = {{"path", root.string()}};
  prog.call("open_vault", open_args);  // the first opening writes the settings and the index
  // A vault is opened with its notes indexed: the opening checks them.
  auto found = nimbra::indexing::rescan_changes(prog.state, root);
  if (!found || !nimbra::indexing::apply_changes(prog.state, root, *found))
    throw std::runtime_error("first index failed");
  const size_t entries = stat_walk(root);
  const size_t bytes = prog.call("list_tree", json::object()).size();
  std::vector<double> walk, tree, open, tree_ratio, open_ratio, tree_cpu_ratio, open_cpu_ratio;
  for (int i = 0; i < runs; ++i) {
    const double ca = cpu_ms();
    auto a = Clock::now();
    stat_walk(root);
    auto b = Clock::now();
    const double cb = cpu_ms();
    prog.call("list_tree", json::object());
    auto c = Clock::now();
    const double cc = cpu_ms();
    prog.state.close_vault();
    const double cd = cpu_ms();
    auto d = Clock::now();
    prog.call("open_vault", open_args);
    auto e = Clock::now();
    const double ce = cpu_ms();
    walk.push_back(ms_between(a, b));
    tree.push_back(ms_between(b, c));
    open.push_back(ms_between(d, e));
    tree_ratio.push_back(tree.back() / walk.back());
    open_ratio.push_back(open.back() / walk.back());
    tree_cpu_ratio.push_back((cc - cb) / (cb - ca));
    open_cpu_ratio.push_back((ce - cd) / (cb - ca));
  }
  prog.state.close_vault();
  double load[3] = {};
  if (::getloadavg(load, 3) < 0) load[0] = -1;
  fmt::print("\n{}: {} entries, list_tree reply {:.1f} MB, load {:.1f}\n", label, entries,
             static_cast<double>(bytes) / 1e6, load[0]);
  fmt::print("  {:<12} median {:8.1f} ms  (min {:.1f}, max {:.1f})\n", "stat walk", median(walk),
             *std::min_element(walk.begin(), walk.end()), *std::max_element(walk.begin(), walk.end()));
  fmt::print(
      "  {:<12} median {:8.1f} ms  {:.2f}x the walk (median of {} pairs; goal <= 1.5x), processor time {:.2f}x\n",
      "list_tree", median(tree), median(tree_ratio), runs, median(tree_cpu_ratio));
  fmt::print(
      "  {:<12} median {:8.1f} ms  {:.2f}x the walk (median of {} pairs; goal <= 1.5x), processor time {:.2f}x\n",
      "open_vault", median(open), median(open_ratio), runs, median(open_cpu_ratio));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> shapes;
  std::optional<size_t> notes;
  std::optional<fs::path> vault;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--shape") shapes.push_back(argv[i + 1]);
    else if (flag == "--notes") notes = std::stoul(argv[i + 1]);
    else if (flag == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    else if (flag == "--vault") vault = argv[i + 1];
  }
  if (shapes.empty()) shapes = {"folders", "deep"};
  ::setenv(nb_core::log::kFilterEnv, "warn", 0);  // the openings' records stay out of the figures

  std::string tmpl = (fs::temp_directory_path() / "nb-bench-tree-XXXXXX").string();
  const fs::path base = ::mkdtemp(tmpl.data());
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  if (vault) {
    measure(vault->string(), fs::absolute(*vault), runs);
  } else {
    for (const std::string& shape : shapes) {
      const fs::path root = base / shape;
      fs::create_directories(root);
      auto t0 = Clock::now();
      size_t n = 0;
      if (shape == "folders") {
        n = notes.value_or(48000);
        make_folders(root, n);
      } else if (shape == "deep") {
        n = notes.value_or(7338);
        make_deep(root, n);
      } else {
        std::fprintf(stderr, "unknown shape %s (folders, deep)\n", shape.c_str());
        continue;
      }
      fmt::print("generated {} ({} notes) in {:.1f} s\n", shape, n, ms_between(t0, Clock::now()) / 1000.0);
      measure(fmt::format("{} ({} notes)", shape, n), root, runs);
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
