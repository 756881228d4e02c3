#pragma once
// Running a helper program to its end: an argument vector (never a shell),
// its output collected, bounded in time and size.
//
// The child runs in a process group of its own; when the time limit passes
// or its output grows past the cap, the whole group is killed, and it is
// killed again after the child exits, so nothing it started lingers.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/error.hpp"

namespace nb_core::child_process {

struct Options {
  std::chrono::milliseconds time_limit{60'000};
  // Standard output beyond this many bytes ends the run (`too_much`).
  size_t max_output = 64u << 20;
  // Of standard error only the last this many bytes are kept.
  size_t max_error = 64u << 10;
  // Fed to standard input; none: standard input is /dev/null.
  std::optional<std::string_view> input;
  // The whole environment ("NAME=value"); none: the program's own.
  std::optional<std::vector<std::string>> env;
  // The working folder; empty: the program's own.
  std::filesystem::path cwd;
  // Descriptors of ours the child gets as 3, 4, … (each opened by the
  // caller; the child reaches them as /dev/fd/3 and so on).
  std::vector<int> pass_fds;
};

struct Outcome {
  std::string out;
  std::string err;
  // The wait status (WIFEXITED and friends); meaningless when cut short.
  int status = 0;
  bool timed_out = false;
  bool too_much = false;

  bool exited_ok() const;
};

// Runs `argv` (argv[0] is the program's path). Fails only when the child
// cannot be started, with the system's text and errno.
Result<Outcome> run(const std::vector<std::string>& argv, const Options& options);

// The first executable `name` in the folders of PATH ("/usr/local/bin:
// /usr/bin:/bin" when it is unset or empty).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace nb_core::child_process
