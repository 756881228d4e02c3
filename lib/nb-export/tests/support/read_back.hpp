#pragma once
// Reads an exported document back with the tools a user would: pdftotext for
// a PDF, pandoc for a DOCX. For tests.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace nb_export::testing {

// Blanks and line ends folded to one blank, none at either end.
inline std::string fold_blanks(const std::string& text) {
  std::string folded;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\t' || c == '\r';
    if (blank && (folded.empty() || folded.back() == ' ')) continue;
    folded += blank ? ' ' : c;
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

// The standard output of `command` run on `bytes`, stored in a file named
// with `extension` (the command's "{}" is where the file's path goes).
inline std::string read_with(const std::string& command, const std::string& bytes, const std::string& extension) {
  static int serial = 0;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("nimbra-export-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + extension);
  std::ofstream(file, std::ios::binary) << bytes;
  std::string out;
  std::string line = command;
  line.replace(line.find("{}"), 2, "'" + file.string() + "'");
  if (FILE* p = ::popen((line + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(file);
  return out;
}

// The text of a PDF as pdftotext reads it, blanks folded.
inline std::string pdf_text(const std::string& pdf) {
  return fold_blanks(read_with("pdftotext -enc UTF-8 {} -", pdf, ".pdf"));
}

// The fonts a PDF embeds, one `pdffonts` line each.
inline std::string pdf_fonts(const std::string& pdf) { return read_with("pdffonts {}", pdf, ".pdf"); }

// A DOCX as pandoc reads it, written in `format` ("plain", "markdown", …) without wrapping.
inline std::string docx_as(const std::string& docx, const std::string& format) {
  return read_with("pandoc -f docx -t " + format + " --wrap=none {}", docx, ".docx");
}

}  // namespace nb_export::testing
