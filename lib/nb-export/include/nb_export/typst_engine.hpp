#pragma once
// The typesetting engine: a small Node helper around a Typst compiler, run as
// a child process for each document.
//
// The helper gets the markup on its standard input and compiles it as the one
// main source of a fresh, empty workspace folder, so the document can read no
// file; its home, cache and proxy settings point into that folder and at a
// closed loopback port, so it fetches no package. Its fonts are its own and
// the fixed set of typst_fonts.hpp; the system's are not searched. The process group is killed
// when it runs past the time limit, and the folder is removed afterwards.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nb_export::typst_engine {

struct Compiled {
  std::vector<std::string> warnings;
  // The PDF bytes; empty when `error` is set.
  std::string pdf;
  // The engine's errors as text, when the compile or the PDF writing failed.
  std::string error;
};

struct Options {
  std::chrono::milliseconds time_limit{120'000};
  // The most memory the helper may allocate; a document that needs more fails.
  uint64_t memory_limit = uint64_t{3} << 30;
  // The helper script; empty means the one installed with the program (or
  // the build tree's when run from there).
  std::filesystem::path helper;
};

// Where the helper script is, or why it cannot be found: the installed one
// beside the program when there is one, else the build tree's.
std::expected<std::filesystem::path, std::string> locate_helper();

// Compiles `markup`. The unexpected value says why the engine could not run
// at all (missing helper or Node, time-out, a crash, unreadable output).
std::expected<Compiled, std::string> compile(std::string_view markup, const Options& options = {});

}  // namespace nb_export::typst_engine
