// Renaming a note in a generated vault: the planning pass (walk, substring
// prefilter, stem index, link matching) and the whole move with its backup and
// rewrites, and the same for a rename whose stem no longer matches any text.
// Prints figures; asserts nothing.
//
//   bench_move_planning [--notes N]   (default 10000; NIMBRA_BENCH_NOTES also sets it)

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "nb_vault/move_ops.hpp"
#include "note_count.hpp"

namespace {

namespace fs = std::filesystem;
namespace mo = nb_vault::move_ops;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// N notes in 50 folders; every 20th links to "Target", every 7th names it in
// plain text only (it passes the prefilter but has nothing to rewrite).
void make_vault(const fs::path& root, size_t notes) {
  write(root / "Target.md", "# Target\n");
  for (size_t i = 0; i < notes; ++i) {
    std::string text = fmt::format("# Note {}\n\n- [ ] task {} #work\n", i, i);
    for (int k = 0; k < 30; ++k) text += "Some ordinary words of a note that links elsewhere [[Other]].\n";
    if (i % 20 == 0) text += "See [[Target]] and [[target#Part|the part]].\n";
    if (i % 7 == 0) text += "The target of this week.\n";
    write(root / fmt::format("Folder {}/Note {}.md", i % 50, i), text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t notes = note_count(argc, argv);

  std::string tmpl = (fs::temp_directory_path() / "nimbra-bench-move-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  make_vault(root, notes);

  auto t = Clock::now();
  auto plan = mo::plan_move(root, "Target.md", "Renamed.md", false);
  const double plan_ms = ms_since(t);
  if (!plan) {
    std::fprintf(stderr, "planning failed: %s\n", plan.error().message().c_str());
    return 1;
  }
  const size_t planned = plan->files.size();

  t = Clock::now();
  auto report = mo::apply_move(std::move(*plan), mo::MoveOptions{});
  const double apply_ms = ms_since(t);
  if (!report) {
    std::fprintf(stderr, "applying failed: %s\n", report.error().message().c_str());
    return 1;
  }

  t = Clock::now();
  auto folder = mo::plan_move(root, "Folder 1", "Folder moved", false);
  const double folder_ms = ms_since(t);
  t = Clock::now();
  auto folder_report = folder ? mo::apply_move(std::move(*folder), mo::MoveOptions{}) : std::unexpected(folder.error());
  const double folder_apply_ms = ms_since(t);

  std::printf("notes in vault:            %zu\n", notes + 1);
  std::printf("plan rename (full pass):   %.1f ms, %zu notes to rewrite\n", plan_ms, planned);
  std::printf("apply (backup + rewrites): %.1f ms, %zu links in %zu notes\n", apply_ms, report->links_rewritten,
              report->files_with_links);
  std::printf("plan folder move (no walk): %.3f ms\n", folder_ms);
  if (folder_report)
    std::printf("apply folder move (backup of the folder): %.1f ms, %zu notes\n", folder_apply_ms,
                folder_report->renamed);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
