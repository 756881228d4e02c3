// The export of big notes: for notes of 1, 4 and 16 MiB (a realistic mix of
// headings, paragraphs, task and numbered lists, tables, code and links, and
// one construct repeated throughout: "&" and unclosed comments in an HTML
// block), the PDF and the DOCX export's time, the program's peak memory and
// the typesetting helper's, or the refusal and how soon it came. Each export
// runs in a process of its own, so that each peak is its own.
//
//   build/bench/bench_export_sizes [--sizes 1,4,16] [--formats pdf,docx] [--notes mixed,repeated]
//
// Unless --formats is given, the repeated note is exported as DOCX only: the
// typesetting helper spends its two minutes on the PDF's one word of 1 MiB
// and fails.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nb_export/export.hpp"
#include "nb_export/pdf.hpp"

namespace {

// About 1 KiB of a note as people write them; `n` makes each block its own.
std::string block(size_t n) {
  const std::string id = std::to_string(n);
  std::string out = "## Abschnitt " + id + "\n\n";
  out += "Ein Absatz mit **fetten** und _kursiven_ Wörtern, einem [Link](https://example.org/" + id +
         ") und `code`, der über\nzwei Zeilen geht und etwas länger ist, damit er umbricht. Noch ein Satz.\n\n";
  out += "- [ ] Aufgabe " + id + " erledigen 📅 2025-03-01\n- [x] Erledigt !2\n- Punkt mit\n  Fortsetzung\n\n";
  out += "3. Erstens\n4. Zweitens\n5. Drittens\n\n";
  if (n % 4 == 0) out += "| Tag | Aufgabe |\n|---|---|\n| Montag | Einkauf |\n| Dienstag | Sport |\n\n";
  if (n % 4 == 1) out += "```python\ndef f(x):\n    return x * 2\n```\n\n";
  if (n % 4 == 2) out += "> Ein Zitat, das wichtig ist.\n\n";
  out += "Schluss des Abschnitts mit <b>HTML</b> und einem Kommentar <!-- leise --> darin.\n\n";
  return out;
}

std::string mixed_note_of(size_t bytes) {
  std::string out = "---\ntitle: Großer Bericht\n---\n";
  for (size_t n = 0; out.size() < bytes; ++n) out += block(n);
  out.resize(bytes);
  return out;
}

// An HTML block of half "&", half comments that never close.
std::string repeated_note_of(size_t bytes) {
  std::string out = "<div>\n";
  out.append(bytes / 2 - out.size(), '&');
  while (out.size() + 4 <= bytes) out += "<!--";
  return out;
}

struct Figures {
  double seconds = 0;
  long self_peak_kib = 0;
  long helper_peak_kib = 0;
  bool ok = false;
  size_t bytes = 0;
  char message[512] = {};
};

// One export in a child process of its own; its figures through a pipe.
Figures measure(const std::string& note, std::string_view format) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    auto bytes = format == "pdf" ? nb_export::pdf::export_pdf(note, std::nullopt, "de")
                                 : nb_export::export_docx(note, std::nullopt);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.ok = bytes.has_value();
    if (bytes) f.bytes = bytes->size();
    else std::snprintf(f.message, sizeof f.message, "%s", bytes.error().message().c_str());
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    f.self_peak_kib = self.ru_maxrss;
    f.helper_peak_kib = children.ru_maxrss;
    if (::write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  const bool read_all = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!read_all) std::snprintf(f.message, sizeof f.message, "the measuring process ended with status %d", status);
  return f;
}

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> out;
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    if (comma > at) out.emplace_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes = {"1", "4", "16"}, formats = {"pdf", "docx"}, notes = {"mixed", "repeated"};
  bool formats_given = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--sizes") sizes = split(argv[i + 1]);
    else if (flag == "--formats") {
      formats = split(argv[i + 1]);
      formats_given = true;
    } else if (flag == "--notes") notes = split(argv[i + 1]);
  }
  std::printf("%-9s %-6s %8s %10s %14s %14s %12s  %s\n", "note", "format", "MiB", "seconds", "program MiB",
              "helper MiB", "output KiB", "result");
  for (const auto& kind : notes) {
    for (const auto& size : sizes) {
      const auto bytes = static_cast<size_t>(std::stod(size) * 1024 * 1024);
      const std::string note = kind == "repeated" ? repeated_note_of(bytes) : mixed_note_of(bytes);
      for (const auto& format : formats) {
        if (kind == "repeated" && format == "pdf" && !formats_given) continue;
        const Figures f = measure(note, format);
        std::printf("%-9s %-6s %8s %10.2f %14.0f %14.0f %12.0f  %s\n", kind.c_str(), format.c_str(), size.c_str(),
                    f.seconds, f.self_peak_kib / 1024.0, f.helper_peak_kib / 1024.0, f.bytes / 1024.0,
                    f.ok ? "ok" : f.message);
        std::fflush(stdout);
      }
    }
  }
  std::printf(
      "\nReferences: a note beyond a limit (PDF %zu MiB, DOCX %zu MiB) refused within 0.5 s; a PDF at the limit\n"
      "within the helper's time limit (120 s) and memory limit (3 GiB); the program's peak for a DOCX\n"
      "below 20 times the note's size; a repeated note's DOCX no slower than the mixed one's.\n",
      nb_export::kMaxPdfNoteBytes >> 20, nb_export::kMaxDocxNoteBytes >> 20);
}
