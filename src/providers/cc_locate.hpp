#pragma once
// Finding the Claude Code program: the known install places under HOME and
// the system folders, then the user's login shell's `command -v claude`.

#include <chrono>
#include <filesystem>
#include <optional>

namespace nimbra::ki::cc_engine {

// How long the login shell may take before it is killed and nothing counts as found.
inline constexpr std::chrono::milliseconds kShellLimit{10000};

// The program's path, or nothing; never fails. The shell ($SHELL, "/bin/zsh"
// when unset) runs with "-lc" "command -v claude", standard input from
// /dev/null, in a process group of its own that is killed after `shell_limit`.
std::optional<std::filesystem::path> locate_binary(std::chrono::milliseconds shell_limit = kShellLimit);

}  // namespace nimbra::ki::cc_engine
