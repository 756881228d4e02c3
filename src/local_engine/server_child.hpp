#pragma once
// The local model server as a child process: started by argument vector in a
// process group of its own that ends with the program (`process_group`), its
// input and output on /dev/null, its error output read into a bounded tail,
// and no other descriptor of the program inherited. The child is reaped only by `kill`, so
// its process id (and group id) cannot pass to another process while this
// handle holds it; asking whether it has exited never reaps it.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nb_core/output_drain.hpp"

namespace nimbra::ki::local_engine {

class ServerChild {
 public:
  // Starts `program` with `args`; the error is the operating system's text.
  static std::expected<ServerChild, std::string> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args);
  ServerChild(ServerChild&& other) noexcept;
  ServerChild& operator=(ServerChild&& other) noexcept;
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;
  // Kills and reaps a child still held.
  ~ServerChild();

  pid_t pid() const { return pid_; }
  // Whether the child has ended (or cannot be asked); never reaps it.
  bool exited() const;
  // How an ended child ended ("Exit-Status 3", "Signal 11 (Segmentation
  // fault)"); nothing while it runs or when that cannot be asked. Never reaps it.
  std::optional<std::string> how_ended() const;
  // The end of what the child wrote to its error output (at most
  // kErrorTail bytes), as text; once the child has ended, with what it wrote
  // last. Never reaps it.
  std::string error_tail() const;
  // Sends SIGKILL to the child's whole group, then waits for the child.
  void kill();

  static constexpr size_t kErrorTail = 8u << 10;

 private:
  ServerChild(pid_t pid, std::unique_ptr<nb_core::OutputDrain> errors) : pid_(pid), errors_(std::move(errors)) {}
  pid_t pid_ = -1;
  std::unique_ptr<nb_core::OutputDrain> errors_;
};

// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/PID/stat), when it can be read.
std::optional<uint64_t> process_start_time(pid_t pid);
// The command name of process `pid` (/proc/PID/comm), when it can be read.
std::optional<std::string> process_name(pid_t pid);
// This boot's id (/proc/sys/kernel/random/boot_id), when it can be read.
std::optional<std::string> boot_id();

}  // namespace nimbra::ki::local_engine
