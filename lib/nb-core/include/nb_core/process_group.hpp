#pragma once
// Child processes that end with the program. Each child is started (by
// argument vector, no shell) as the leader of a process group of its own, so
// that whatever it starts can be ended with it, and is tracked until its
// owner has seen it end:
//
// - on the program's way out, `end_all` kills every tracked group at once;
// - should the program die without a way out (SIGKILL, a crash), the kernel
//   kills each child (PR_SET_PDEATHSIG, set in the child before it runs the
//   program). The signal follows the thread that forked the child, so every
//   child is forked by one thread that lives as long as the program.
//
// What a child starts in its group ends with `end_all`; what it moves out of
// its group, or what is left when the program is killed outright, is beyond
// this layer.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nb_core::process_group {

struct Plan {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // The child's whole environment, "NAME=value" each; the caller's when absent.
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;  // the caller's when absent
  // The child's descriptors 0, 1, 2, 3, … in order: a descriptor of the
  // caller's, or -1 for /dev/null. Every other descriptor is closed in the
  // child, and signals have their default actions, none blocked.
  std::vector<int> fds;
  // The most memory the child may allocate (its data segment and private
  // writable mappings, RLIMIT_DATA), in bytes; no limit when absent. An
  // allocation beyond it fails in the child.
  std::optional<uint64_t> memory_limit;
};

// Starts the program and tracks its group; the child's process id (its group
// id too). Fails with the system's text (a missing program, one without
// execute permission, a working folder that is gone), or with kEnding once
// `end_all` has run.
std::expected<pid_t, std::string> start(const Plan& plan);

inline constexpr const char* kEnding = "the program is ending";

// Stops tracking the group of `pid`. Called once its leader has ended and
// before it is reaped: a group id is not reused while its leader is a zombie,
// so `end_all` never signals another program's group.
void release(pid_t pid);

// Kills every tracked group (SIGKILL) and refuses every later start. For the
// program's way out; safe from any thread, never from a signal handler.
void end_all();

// The process ids tracked now (for tests).
std::vector<pid_t> tracked();

}  // namespace nb_core::process_group
