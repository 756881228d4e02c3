// Throughput of the note scan for task lines over a generated set of notes.
// Prints MB/s of note text scanned (the "MB/s" counter).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nb_parser/scan.hpp"

namespace {

// A small deterministic generator, so every run scans the same text.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

const char* const kWords[] = {"call",   "Anna",    "review", "the",   "draft",  "plan", "Übersicht", "prüfen",
                              "budget", "meeting", "notes",  "write", "report", "for",  "größer",    "tomorrow"};
const char* const kTags[] = {"#work", "#home", "#phone", "#errands", "#Projekt-Alpha", "#read_later"};

void words(Rng& r, std::string& out, int n) {
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[r.below(std::size(kWords))];
  }
}

// A note of prose, headings, lists, a fenced block and task lines; about one
// line in `task_every` is a task line with a mix of tokens.
std::string note(Rng& r, int lines, int task_every) {
  std::string out = "---\ntitle: Note\ntags: [a, b]\n---\n\n# Heading\n\n";
  for (int i = 0; i < lines; ++i) {
    if (r.below(task_every) == 0) {
      out += r.below(4) == 0 ? "    - [" : "- [";
      out += r.below(3) == 0 ? 'x' : ' ';
      out += "] ";
      words(r, out, 2 + static_cast<int>(r.below(6)));
      if (r.below(2)) (out += ' ') += kTags[r.below(std::size(kTags))];
      if (r.below(3) == 0) out += " !2";
      if (r.below(2)) out += " 📅 2024-05-01";
      if (r.below(5) == 0) out += " ☀️";
      if (r.below(3) == 0) out += " ^id-3f9a0c2b7e";
    } else {
      switch (r.below(8)) {
        case 0:
          out += "## Section";
          break;
        case 1:
          out += "- plain item ";
          words(r, out, 4);
          break;
        case 2:
          out += "";
          break;
        case 3:
          out += "```cpp\nint main() { return 0; }\n- [ ] not a task\n```";
          break;
        default:
          words(r, out, 8 + static_cast<int>(r.below(12)));
          break;
      }
    }
    out += '\n';
  }
  return out;
}

std::vector<std::string> note_set(int notes, int lines, int task_every) {
  Rng r;
  std::vector<std::string> out;
  for (int i = 0; i < notes; ++i) out.push_back(note(r, lines, task_every));
  return out;
}

void run(benchmark::State& state, const std::vector<std::string>& notes) {
  size_t bytes = 0;
  for (const auto& n : notes) bytes += n.size();
  size_t tasks = 0;
  for (auto _ : state) {
    for (const auto& n : notes) {
      auto found = nb_parser::scan::scan_lines(n);
      tasks += found.size();
      benchmark::DoNotOptimize(found);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tasks/note"] = static_cast<double>(tasks) / static_cast<double>(state.iterations() * notes.size());
}

// Typical notes: about one line in eight is a task line.
void BM_ScanLines_TypicalNotes(benchmark::State& state) {
  static const auto notes = note_set(500, 120, 8);
  run(state, notes);
}
BENCHMARK(BM_ScanLines_TypicalNotes);

// Task lists: nearly every line is a task line, so the token parser dominates.
void BM_ScanLines_TaskLists(benchmark::State& state) {
  static const auto notes = note_set(500, 120, 1);
  run(state, notes);
}
BENCHMARK(BM_ScanLines_TaskLists);

}  // namespace

BENCHMARK_MAIN();
