// The vault index on a generated vault: first index, unchanged and partly
// changed scans, the re-index of one note, and every query behind the views,
// beside two reference points on the same files (ripgrep for the full-text
// term, a plain walk that stats every file, and a bare loader of the same
// notes into the same SQLite), then each scan target as a ratio within this
// run beside its limit, and the peak resident memory with what holds it. With more
// than 10,000 notes a vault of 10,000 is indexed afresh as well, for the
// growth of the first index. Prints figures; asserts nothing.
//
//   bench_index [--notes N] [--keep]
//   bench_index --views DIR [--runs R]
//   N defaults to 10000 (NIMBRA_BENCH_NOTES also sets it); --keep leaves the
//   generated vault and its index in place and prints where. --views times
//   only the view commands, R runs each (100 unless given), on a vault and
//   index that --keep left in DIR: a short loop for profiling them.

#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/recording_app.hpp"
#include "app/app_state.hpp"
#include "app/bridge.hpp"
#include "app/malloc_arenas.hpp"
#include "app/runtime.hpp"
#include "bare_loader.hpp"
#include "commands/dispatcher.hpp"
#include "indexing/reindex.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/fts_merge.hpp"
#include "nb_index/queries.hpp"

namespace {

namespace fs = std::filesystem;
namespace q = nb_index::queries;
using Clock = std::chrono::steady_clock;
using nimbra::OpenVault;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Stats {
  double p50 = 0, p95 = 0, max = 0;
};

Stats percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.95), v.back()};
}

Stats time_runs(int runs, const std::function<void()>& f) {
  f();  // warm the statement cache and the page cache
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(ms_between(a, Clock::now()));
  }
  return percentiles(std::move(t));
}

std::string iso_day(int offset) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 15 + offset;
  tm.tm_hour = 12;
  std::mktime(&tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

const std::string kToday = iso_day(0);

// ---- the generated vault ----

struct Generated {
  std::vector<std::string> notes;  // vault-relative paths
  size_t tasks = 0, links = 0;
  std::vector<std::string> tags;
};

std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  const char* syll[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bri", "gan", "der", "hol", "zum", "pen", "ta"};
  std::uniform_int_distribution<int> s(0, 14), len(2, 4);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int k = len(rng); k > 0; --k) w += syll[s(rng)];
    words.push_back(w);
  }
  return words;
}

Generated generate(const fs::path& root, size_t notes) {
  std::mt19937 rng(42);
  const auto vocab = make_vocabulary(rng);
  const size_t areas = std::max<size_t>(2, 50 * notes / 10000);
  const size_t projects = std::max<size_t>(3, 300 * notes / 10000);

  Generated g;
  // About 200 tags in mixed case; every tenth also appears in a second form.
  for (int k = 0; k < 190; ++k) g.tags.push_back((k % 3 ? "kontext" : "Kontext") + std::to_string(k));
  for (int k = 0; k < 190; k += 19) g.tags.push_back("KONTEXT" + std::to_string(k));

  std::vector<std::string> folders;
  for (size_t p = 0; p < projects; ++p)
    folders.push_back(fmt::format("01_Projekte/Bereich{}/Projekt_{}", p % areas, p));
  for (size_t a = 0; a < areas; ++a) folders.push_back(fmt::format("02_Bereiche/Bereich{}", a));

  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<size_t> word(0, vocab.size() - 1);
  std::uniform_int_distribution<int> day(-60, 60), past(0, 29);
  std::uniform_int_distribution<int> tasks_per_note(5, 15), size_kb(3000, 5000), links_per_note(3, 7);
  // Skewed tag choice: the first tags are common, the last ones rare.
  auto pick_tag = [&]() -> const std::string& {
    double x = u(rng);
    return g.tags[std::min(g.tags.size() - 1, static_cast<size_t>(x * x * x * static_cast<double>(g.tags.size())))];
  };

  for (size_t i = 0; i < notes; ++i) {
    std::string rel = (u(rng) < 0.7 ? folders[i % projects] : folders[projects + i % areas]) +
                      fmt::format("/Notiz-{}_{}.md", i, vocab[i % vocab.size()]);
    if (i == 0) rel = "00_Inbox.md";
    if (i % 50 == 1) rel = fmt::format("04_Archiv/2024/Alt-{}.md", i);
    std::string text = fmt::format("# Notiz {}\n\n", i);
    const int ntasks = tasks_per_note(rng);
    for (int t = 0; t < ntasks; ++t) {
      const bool done = u(rng) < 0.4;
      std::string line = done ? "- [x] " : "- [ ] ";
      for (int w = 0; w < 5; ++w) line += vocab[word(rng)] + " ";
      if (u(rng) < 0.05) line += "angebot ";
      line += "#" + pick_tag();
      if (u(rng) < 0.3) line += " #" + pick_tag();
      if (u(rng) < 0.3) line += " 📅 " + iso_day(day(rng));
      if (u(rng) < 0.05) line += " ☀️";
      if (u(rng) < 0.1) line += " 👁️ " + iso_day(day(rng));
      if (done) line += " ✅ " + iso_day(-past(rng));
      text += line + "\n";
    }
    g.tasks += static_cast<size_t>(ntasks);
    text += "\n";
    const int nlinks = links_per_note(rng);
    const size_t target_kb = static_cast<size_t>(size_kb(rng));
    int links_left = nlinks;
    while (text.size() < target_kb) {
      for (int w = 0; w < 12; ++w) text += vocab[word(rng)] + " ";
      if (u(rng) < 0.02) text += "Angebot Kunde Termin ";
      if (links_left > 0 && u(rng) < 0.3) {
        text += fmt::format("[[Notiz-{}_{}]] ", (i * 7 + static_cast<size_t>(links_left) * 131) % notes,
                            vocab[((i * 7 + static_cast<size_t>(links_left) * 131) % notes) % vocab.size()]);
        --links_left;
      }
      text += "\n";
    }
    g.links += static_cast<size_t>(nlinks - links_left);
    auto abs = root / rel;
    fs::create_directories(abs.parent_path());
    std::ofstream(abs, std::ios::binary) << text;
    g.notes.push_back(rel);
  }
  return g;
}

// ---- helpers around the program ----

struct Program {
  nimbra::testing::RecordingApp app;  // the shell stand-in the tests use
  nimbra::AppState state;
  nimbra::Runtime runtime;
  nimbra::commands::Dispatcher dispatcher{nimbra::commands::build_table(), app, state, runtime};

  nlohmann::ordered_json call(std::string_view name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    std::promise<nimbra::commands::Reply> p;
    auto f = p.get_future();
    dispatcher.dispatch_command(name, std::move(args), [&](nimbra::commands::Reply r) { p.set_value(std::move(r)); });
    auto r = f.get();
    if (!r) throw std::runtime_error(std::string(name) + ": " + r.error().dump());
    return *r;
  }
  template <class F>
  void locked(F&& f) {
    (void)state.with_vault([&](OpenVault& v) -> nb_core::Status {
      f(v);
      return {};
    });
  }
};

double seconds_of(const std::function<void()>& f) {
  auto a = Clock::now();
  f();
  return ms_between(a, Clock::now()) / 1000.0;
}

double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(ms_between(a, Clock::now()));
  }
  return percentiles(std::move(t)).p50;
}

void row(const std::string& what, Stats s) {
  fmt::print("  {:<44} p50 {:8.2f} ms   p95 {:8.2f} ms\n", what, s.p50, s.p95);
}

const char* held(bool ok) { return ok ? "held" : "MISSED"; }

// The stat walk of the reference points: every entry below `root` stat'ed.
void stat_walk(const fs::path& root) {
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) ++count;
  }
}

// The rows of a reply's value ({"ok":true,"value":[...]}), counted as the text
// is read rather than built into a document: the document of a list of tens
// of thousands of tasks takes several times the text's memory, which the
// allocator keeps, and would be this benchmark's peak rather than the
// program's. Nothing when the value is no list.
std::optional<size_t> reply_rows(const std::string& text) {
  struct Counter : nlohmann::json_sax<nlohmann::json> {
    int depth = 0;
    bool list = false;
    size_t rows = 0;
    bool value() {
      if (depth == 2 && list) ++rows;
      return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
      value();
      ++depth;
      return true;
    }
    bool start_array(std::size_t) override {
      value();
      if (depth == 1) list = true;
      ++depth;
      return true;
    }
    bool end_object() override { return --depth, true; }
    bool end_array() override { return --depth, true; }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } counter;
  nlohmann::json::sax_parse(text, &counter);
  return counter.list ? std::optional<size_t>(counter.rows) : std::nullopt;
}

// The commands the page's views call, each timed from the call to the reply
// text the shell hands to the page (bridge::reply_envelope), beside the
// targets: p95 under each call's limit (10 ms unless shown), and for lists at
// most 1 us per row at the median;
// then list_tree against the stat walk, the two alternating so that load
// moves both alike.
void view_commands(Program& prog, const fs::path& root, const std::string& inbox_note, int64_t tag_task, int runs) {
  using json = nlohmann::ordered_json;
  fmt::print("\nview commands, reply text included (targets: p95 under the limit; lists <= 1 us per row at p50)\n");
  auto reply_text = [&](std::string_view name, const json& args) {
    std::promise<nimbra::commands::Reply> p;
    auto f = p.get_future();
    prog.dispatcher.dispatch_command(name, args, [&](nimbra::commands::Reply r) { p.set_value(std::move(r)); });
    auto r = f.get();
    if (!r) throw std::runtime_error(std::string(name) + ": " + r.error().dump());
    return nimbra::bridge::reply_envelope(r);
  };
  struct Call {
    std::string label, name;
    json args;
    double p95_ms = 10.0;
  };
  const std::vector<Call> calls = {
      {"tasks_for_today", "tasks_for_today", {{"todayIso", kToday}, {"excludePrefix", "04_Archiv"}}},
      {"count_tasks_for_today", "count_tasks_for_today", {{"todayIso", kToday}, {"excludePrefix", "04_Archiv"}}, 5.0},
      {"count_open_tasks", "count_open_tasks", json::object()},
      {"context_counts", "context_counts", {{"excludeFiles", json::array({inbox_note})}, {"todayIso", kToday}}},
      {"tasks_for_tag (common: kontext1)",
       "tasks_for_tag",
       {{"tag", "kontext1"}, {"todayIso", kToday}, {"excludePrefix", "04_Archiv"}}},
      {"tasks_for_tag (rare: kontext188)",
       "tasks_for_tag",
       {{"tag", "kontext188"}, {"todayIso", kToday}, {"excludePrefix", "04_Archiv"}}},
      {"tasks_for_file (inbox)", "tasks_for_file", {{"file", inbox_note}}},
      {"search_tasks (angebot)",
       "search_tasks",
       {{"query", "angebot"}, {"limit", 200}, {"excludePrefix", "04_Archiv"}},
       20.0},
      {"tags_for_tasks (one task)", "tags_for_tasks", {{"taskIds", json::array({tag_task})}}},
  };
  // The process's CPU time beside the wall time: on a loaded machine the
  // wall time also counts the time other programs held the cores.
  auto cpu_ms = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  for (const Call& c : calls) {
    std::string text;
    std::vector<double> cpu;
    const Stats s = time_runs(runs, [&] {
      const double a = cpu_ms();
      text = reply_text(c.name, c.args);
      cpu.push_back(cpu_ms() - a);
    });
    const double cpu_p50 = percentiles(cpu).p50;
    const std::optional<size_t> listed = reply_rows(text);
    std::string rows, per_row;
    bool ok = s.p95 < c.p95_ms;
    // The cost per row is judged on long lists only: a short one is all the
    // call's fixed cost, an aggregate (the tag list) is judged by its time.
    if (listed && *listed >= 1000) {
      const double us = s.p50 * 1000.0 / static_cast<double>(*listed);
      rows = fmt::format("{} rows, {:.2f} us/row", *listed, us);
      ok = ok && us <= 1.0;
    } else {
      rows = listed ? fmt::format("{} rows", *listed) : "one value";
    }
    fmt::print("  {:<40} p50 {:7.2f} ms  p95 {:7.2f} ms (< {:2.0f})  cpu p50 {:7.2f} ms {:>6.0f} kB  {:<26} {}\n",
               c.label, s.p50, s.p95, c.p95_ms, cpu_p50, static_cast<double>(text.size()) / 1000.0, rows, held(ok));
  }

  std::vector<double> tree, walk, ratio;
  size_t bytes = 0;
  const json args = json::object();
  reply_text("list_tree", args);
  for (int i = 0; i < 15; ++i) {
    auto a = Clock::now();
    stat_walk(root);
    auto b = Clock::now();
    bytes = reply_text("list_tree", args).size();
    auto c = Clock::now();
    walk.push_back(ms_between(a, b));
    tree.push_back(ms_between(b, c));
    ratio.push_back(tree.back() / walk.back());
  }
  const double r = percentiles(ratio).p50;
  fmt::print(
      "  {:<44} p50 {:8.2f} ms   stat walk p50 {:8.2f} ms   {:.2f}x (target <= 2x, median of 15 pairs)  "
      "{:.0f} kB  {}\n",
      "list_tree", percentiles(tree).p50, percentiles(walk).p50, r, static_cast<double>(bytes) / 1000.0,
      held(r <= 2.0));
}

// ---- the scan's figures and their targets ----

struct References {
  std::optional<double> rg_ms;  // none without ripgrep
  double walk_ms = 0;
};

References measure_references(const fs::path& root) {
  References r;
  const std::string rg = fmt::format("rg -c -i angebot '{}' > /dev/null 2>&1", root.string());
  if (std::system("command -v rg > /dev/null 2>&1") == 0)
    r.rg_ms = median_ms(5, [&] { (void)std::system(rg.c_str()); });
  r.walk_ms = median_ms(5, [&] { stat_walk(root); });
  return r;
}

struct ScanFigures {
  double first_s = 0;
  double bare_s = 0;  // the bare loader on the same notes, the mean of a run before and one after
  double unchanged_ms = 0;
  double changed_ms = 0;
  Stats reindex;
};

// A field of /proc/self/status in MB: "VmHWM" is the peak resident memory so
// far, "RssAnon" and "RssFile" the memory resident now (file-backed: the
// index's pages mapped into memory).
double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}
double peak_rss_mb() { return status_mb("VmHWM"); }

// What the process holds now: resident memory by kind, the allocator's heap
// in use and free but kept, and SQLite's own allocations (page caches,
// statements) now and at their peak.
void print_holdings(const std::string& when) {
  const struct mallinfo2 m = ::mallinfo2();
  const double mb = 1024.0 * 1024.0;
  fmt::print(
      "  {:<52} {:7.1f} MB anonymous, {:.1f} MB file-backed; heap {:.1f} MB in use, {:.1f} MB free but kept, "
      "{:.1f} MB mapped; SQLite {:.1f} MB (peak {:.1f} MB)\n",
      "  " + when, status_mb("RssAnon"), status_mb("RssFile"), static_cast<double>(m.uordblks) / mb,
      static_cast<double>(m.fordblks) / mb, static_cast<double>(m.hblkhd) / mb,
      static_cast<double>(sqlite3_memory_used()) / mb, static_cast<double>(sqlite3_memory_highwater(0)) / mb);
}

// The first full index of a fresh vault of `notes` notes in its own index, in seconds.
double first_index_of_fresh_vault(const fs::path& work, size_t notes) {
  const fs::path root = work / fmt::format("vault-{}", notes);
  fs::create_directories(root);
  (void)generate(root, notes);
  Program prog;
  auto conn = nb_index::open(work / fmt::format("index-{}.sqlite", notes));
  if (!conn) throw std::runtime_error(conn.error().message());
  prog.state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nullptr);
  const double s = seconds_of([&] { prog.call("scan_vault"); });
  prog.state.close_vault();
  std::error_code ec;
  fs::remove_all(root, ec);
  return s;
}

void target(const std::string& what, double ratio, double limit, const std::string& unit) {
  fmt::print("  {:<52} {:7.2f}{} (at most {:.2f}{})   {}\n", what, ratio, unit, limit, unit, held(ratio <= limit));
}

void print_scan_targets(const ScanFigures& f, const References& ref, size_t notes, std::optional<double> first_10k_s) {
  fmt::print("\nscan targets (ratios within this run)\n");
  if (ref.rg_ms) target("first full index / rg -c", f.first_s * 1000.0 / *ref.rg_ms, 25.0, "x");
  else fmt::print("  {:<52} no rg installed\n", "first full index / rg -c");
  if (first_10k_s) {
    const double limit = 5.5 * static_cast<double>(notes) / 50000.0;
    target(fmt::format("first full index {} notes / 10000 notes", notes), f.first_s / *first_10k_s, limit, "x");
  }
  target("first full index / bare loader", f.first_s / f.bare_s, 1.1, "x");
  target("scan, nothing changed / stat walk", f.unchanged_ms / ref.walk_ms, 1.3, "x");
  target("scan after 100 changed notes / stat walk", f.changed_ms / ref.walk_ms, 2.0, "x");
  target("re-index one note p95 / p50", f.reindex.p95 / f.reindex.p50, 3.0, "x");
}

// The first 500 tasks of a common tag's list.
std::vector<int64_t> tagged_task_ids(Program& prog) {
  std::vector<int64_t> ids;
  prog.locked([&](OpenVault& v) {
    auto rows = q::tasks_for_tag(v.conn, "kontext0", kToday, std::nullopt).value();
    for (size_t i = 0; i < rows.size() && ids.size() < 500; ++i) ids.push_back(rows[i].id);
  });
  return ids;
}

// The view commands alone on the vault and index that --keep left in `work`.
int views_of_kept(const fs::path& work, int runs) {
  const fs::path root = work / "vault";
  Program prog;
  auto conn = nb_index::open(work / "index.sqlite");
  auto dir = nb_core::VaultDir::open(root);
  if (!conn || !dir) {
    fmt::print("no vault and index kept in {}\n", work.string());
    return 1;
  }
  prog.state.set_vault(std::move(*dir), std::move(*conn), nullptr, nullptr);
  const std::vector<int64_t> ids = tagged_task_ids(prog);
  view_commands(prog, root, "00_Inbox.md", ids.empty() ? 0 : ids[0], runs);
  prog.state.close_vault();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's allocator settings, so that its peak memory is the program's.
  nimbra::limit_malloc_arenas();
  size_t notes = 10000;
  if (const char* env = std::getenv("NIMBRA_BENCH_NOTES")) notes = std::stoul(env);
  bool keep = false;
  std::optional<fs::path> views;
  int runs = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--notes" && i + 1 < argc) notes = std::stoul(argv[++i]);
    if (std::string(argv[i]) == "--keep") keep = true;
    if (std::string(argv[i]) == "--views" && i + 1 < argc) views = argv[++i];
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::stoi(argv[++i]));
  }
  if (views) return views_of_kept(*views, runs);

  std::string tmpl = (fs::temp_directory_path() / "nimbra-bench-index-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl, root = work / "vault";
  fs::create_directories(root);

  fmt::print("index benchmark: {} notes\n", notes);
  auto gen_start = Clock::now();
  const Generated g = generate(root, notes);
  fmt::print("  generated {} notes, {} tasks, {} wikilinks, {} tags in {:.1f} s\n", g.notes.size(), g.tasks, g.links,
             g.tags.size(), ms_between(gen_start, Clock::now()) / 1000.0);

  Program prog;
  {
    auto conn = nb_index::open(work / "index.sqlite");
    if (!conn) {
      fmt::print("open failed: {}\n", conn.error().message());
      return 1;
    }
    prog.state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nullptr);
  }

  // Scans through the command, as the page runs them.
  ScanFigures scan;
  nlohmann::ordered_json first;
  // The bare loader once before and once after the first index, so that both
  // meet the same page cache and, on average, the same load.
  auto bare = [&](int k) {
    const fs::path db = work / fmt::format("bare-{}.sqlite", k);
    const double s = seconds_of([&] { (void)bench::bare_load(root, db); });
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix, ec);
    return s;
  };
  const double bare_before = bare(0);
  scan.first_s = seconds_of([&] { first = prog.call("scan_vault"); });
  fmt::print("\nscan_vault\n");
  fmt::print("  {:<44} {:8.2f} s    {:8.0f} notes/s   ({} tasks, {} links indexed)\n", "first full index", scan.first_s,
             static_cast<double>(notes) / scan.first_s, first["tasks"].get<int64_t>(),
             first["wikilinks"].get<int64_t>());
  fmt::print("  {:<52} {:7.1f} MB\n", "  peak resident memory so far", peak_rss_mb());
  print_holdings("after the first index");
  const double bare_after = bare(1);
  scan.bare_s = (bare_before + bare_after) / 2;
  fmt::print("  {:<44} {:8.2f} s    (before {:.2f} s, after {:.2f} s)\n", "bare loader, the same notes", scan.bare_s,
             bare_before, bare_after);
  scan.unchanged_ms = median_ms(5, [&] { prog.call("scan_vault"); });
  fmt::print("  {:<44} {:8.2f} ms\n", "scan, nothing changed (median of 5)", scan.unchanged_ms);
  for (size_t i = 0; i < 100 && i < g.notes.size(); ++i)
    std::ofstream(root / g.notes[(i * 97) % g.notes.size()], std::ios::app) << "- [ ] neu " << i << " #Kontext1\n";
  scan.changed_ms = seconds_of([&] { prog.call("scan_vault"); }) * 1000.0;
  fmt::print("  {:<44} {:8.2f} ms\n", "scan after 100 changed notes", scan.changed_ms);

  fmt::print("\nre-index one note\n");
  {
    size_t k = 0;
    std::vector<nb_vault::FileConflict> conflicts;
    // The calling thread's processor time beside the wall time: on a loaded
    // machine a wall-time p95 also counts the slices other programs held the
    // core, a processor-time p95 only the work of the slow re-indexes.
    auto thread_cpu_ms = [] {
      timespec ts{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    std::vector<double> cpu;
    scan.reindex = time_runs(200, [&] {
      const double a = thread_cpu_ms();
      prog.locked([&](OpenVault& v) {
        (void)nimbra::indexing::reindex_upsert_path_ext(v, root, g.notes[(k++ * 31) % g.notes.size()], false, false,
                                                        conflicts);
      });
      cpu.push_back(thread_cpu_ms() - a);
    });
    fmt::print("  {:<44} p50 {:8.2f} ms   p95 {:8.2f} ms   max {:8.2f} ms\n", "reindex_upsert_path_ext",
               scan.reindex.p50, scan.reindex.p95, scan.reindex.max);
    const Stats c = percentiles(cpu);
    fmt::print("  {:<44} p50 {:8.2f} ms   p95 {:8.2f} ms   max {:8.2f} ms   ({:.2f}x)\n",
               "  its thread's processor time", c.p50, c.p95, c.max, c.p95 / c.p50);
  }

  {
    // What the idle merge does after these saves, step by step as the
    // program runs it while the commands pause; the queries below then read
    // the index it leaves.
    std::vector<double> steps;
    bool more = true;
    while (more && steps.size() < 100000) {
      const auto a = Clock::now();
      prog.locked([&](OpenVault& v) { more = nb_index::fts_merge::step(v.conn).value_or(false); });
      steps.push_back(ms_between(a, Clock::now()));
    }
    const Stats s = percentiles(steps);
    double total = 0;
    for (double t : steps) total += t;
    fmt::print("  {:<44} {} steps, {:.1f} ms in all, step p50 {:.2f} ms, max {:.2f} ms\n", "idle full-text merge",
               steps.size(), total, s.p50, s.max);
  }

  fmt::print("\nqueries\n");
  const std::optional<std::string> archive = "04_Archiv";
  size_t n = 0;
  auto query = [&](const std::string& what, auto f) {
    row(what, time_runs(100, [&] { prog.locked([&](OpenVault& v) { n = f(v.conn); }); }));
    fmt::print("  {:<44} ({} results)\n", "", n);
  };
  query("tasks_for_today", [&](auto& c) { return q::tasks_for_today(c, kToday, archive).value().size(); });
  query("count_tasks_for_today",
        [&](auto& c) { return static_cast<size_t>(q::count_tasks_for_today(c, kToday, archive).value()); });
  query("tasks_for_tag (common: kontext1)",
        [&](auto& c) { return q::tasks_for_tag(c, "kontext1", kToday, archive).value().size(); });
  query("tasks_for_tag (rare: kontext188)",
        [&](auto& c) { return q::tasks_for_tag(c, "kontext188", kToday, archive).value().size(); });
  query("context_counts", [&](auto& c) { return q::context_counts(c, {"00_Inbox.md"}, kToday).value().size(); });
  query("search_tasks (angebot)", [&](auto& c) { return q::search_tasks(c, "angebot", 200, archive).value().size(); });
  query("search_fulltext_scoped (angebot)", [&](auto& c) {
    return q::search_fulltext_scoped(c, "angebot", 50, q::FulltextScope::exclude("04_Archiv")).value().size();
  });
  query("search_fulltext_scoped (angebot kunde termin)", [&](auto& c) {
    return q::search_fulltext_scoped(c, "angebot kunde termin", 50, q::FulltextScope::exclude("04_Archiv"))
        .value()
        .size();
  });
  const std::string target = fs::path(g.notes[7 % g.notes.size()]).stem().string();
  query("inbound_wikilinks", [&](auto& c) { return q::inbound_wikilinks(c, target).value().size(); });
  const std::vector<int64_t> ids = tagged_task_ids(prog);
  query(fmt::format("tags_for_tasks ({} ids)", ids.size()),
        [&](auto& c) { return q::tags_for_tasks(c, ids).value().size(); });

  view_commands(prog, root, g.notes[0], ids.empty() ? 0 : ids[0], 100);

  fmt::print("\nreference points on the same vault\n");
  const References ref = measure_references(root);
  if (ref.rg_ms) fmt::print("  {:<44} {:8.2f} ms (median of 5)\n", "rg -c -i angebot", *ref.rg_ms);
  else fmt::print("  {:<44} not installed\n", "rg -c -i angebot");
  fmt::print("  {:<44} {:8.2f} ms (median of 5)\n", "walk that stats every file", ref.walk_ms);

  // The peak while the vault is open and indexed, before anything else runs.
  const double peak_mb = peak_rss_mb();
  const double anon_mb = status_mb("RssAnon"), file_mb = status_mb("RssFile");
  prog.state.close_vault();
  // Growth: a vault of 10,000 notes indexed afresh in this run, for the ratio.
  std::optional<double> first_10k_s;
  if (notes > 10000) first_10k_s = first_index_of_fresh_vault(work, 10000);
  print_scan_targets(scan, ref, notes, first_10k_s);
  fmt::print("  {:<52} {:7.1f} MB", fmt::format("peak resident memory ({} notes)", notes), peak_mb);
  if (notes >= 50000) fmt::print(" (under 300 MB)   {}\n", held(peak_mb < 300));
  else fmt::print(" (the target of under 300 MB is for 50000 notes)\n");
  fmt::print("  {:<52} {:7.1f} MB anonymous, {:.1f} MB file-backed\n", "  resident after the queries", anon_mb,
             file_mb);
  print_holdings("at the end, the vault closed");
  if (keep) {
    fmt::print("\nkept {}\n", work.string());
  } else {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return 0;
}
