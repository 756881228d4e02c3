/*
 * Looks for the program in fixed places first and starts the login shell when none of them holds
 * it, since the shell can take seconds. Whatever the source, a path is returned after is_file has
 * accepted it.
 */
#include "providers/cc_locate.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/wait.h>

#include "nb_core/child_process.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::ki::cc_engine {
namespace {

// What the shell may print at most; a path is far shorter.
constexpr size_t kMaxOutput = 64 * 1024;

// The error_code overload turns an unreadable or missing path into false instead of an exception.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The shell's standard output when it exits successfully in time.
std::optional<std::string> run_login_shell(std::chrono::milliseconds limit) {
  const char* shell_env = std::getenv("SHELL");
  std::string shell = shell_env && *shell_env ? shell_env : "/bin/zsh";
  auto done = nb_core::child_process::run({shell, {"-lc", "command -v claude"}}, limit, kMaxOutput);
  // The exit code means something only after WIFEXITED; a shell ended by a signal counts as not
  // found.
  if (!done || done->timed_out || !WIFEXITED(done->status) || WEXITSTATUS(done->status) != 0) return std::nullopt;
  return std::move(done->out);
}

}  // namespace

std::optional<std::filesystem::path> locate_binary(std::chrono::milliseconds shell_limit) {
  if (const char* home = std::getenv("HOME")) {
    for (const char* rel : {".local/bin/claude", ".claude/local/claude", ".bun/bin/claude"}) {
      auto p = std::filesystem::path(home) / rel;
      if (is_file(p)) return p;
    }
  }
  for (const char* p : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"})
    if (is_file(p)) return std::filesystem::path(p);
  auto output = run_login_shell(shell_limit);
  if (!output) return std::nullopt;
  // The output ends in a newline, hence the trim. An alias definition or a profile's extra output
  // fails is_file.
  std::string text = nb_core::unicode::lossy_utf8(*output);
  std::filesystem::path found(std::string(nb_core::unicode::trim_white(text)));
  if (found.empty() || !is_file(found)) return std::nullopt;
  return found;
}

}  // namespace nimbra::ki::cc_engine
