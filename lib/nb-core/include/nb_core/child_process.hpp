#pragma once
// Running an outside program as a child process: started by `process_group`
// (no shell: the arguments reach the program as given; a process group of its
// own, so that everything it starts can be ended with it, and ended with the
// program), standard input from /dev/null or fed from a pipe, standard output
// and error through pipes made close-on-exec, every other descriptor closed
// in the child.
//
// `Child` is a running program whose output the caller reads while it runs;
// `run` starts one, collects its output and waits for it within a time limit.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/fd.hpp"

namespace nb_core::child_process {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;             // after the program's own name
  std::optional<std::filesystem::path> cwd;  // the caller's when absent
  bool capture_stderr = true;                // else the child writes it to /dev/null
  // Descriptors of the caller's that the child gets as 3, 4, … (it reaches
  // them as /dev/fd/3 and so on); every other one is closed in the child.
  std::vector<int> pass_fds;
  // Bytes for the child's standard input, which closes after them (or when the
  // child stops reading); without them it reads /dev/null.
  std::optional<std::string> input;
  // The child's whole environment, "NAME=value" each; the caller's when absent.
  std::optional<std::vector<std::string>> env;
  // The most memory the child may allocate, in bytes (process_group::Plan).
  std::optional<uint64_t> memory_limit;
};

// A wait status as the system library displays it: "exit status: 3" for an
// exit, "signal: 9 (SIGKILL)" for a process ended by a signal.
std::string describe_status(int wait_status);

class Child {
 public:
  // Starts the program; fails with the system's error text (a missing
  // program, one without execute permission, a working folder that is gone).
  static std::expected<Child, std::string> start(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  // A child never waited for is killed with its group and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  // The read ends of the child's output; the caller takes them to read.
  Fd take_stdout() { return std::move(out_); }
  Fd take_stderr() { return std::move(err_); }
  // The write end of its input when the command has `input`; the caller
  // writes it with `write_input`.
  Fd take_stdin() { return std::move(in_); }

  // Sends SIGKILL to the whole process group. Safe from any thread while
  // another waits; does nothing once the child has been reaped (its group id
  // could then name another program's group).
  void kill_group();
  // Whether the child has ended, without reaping it.
  bool has_exited();
  // Waits for the child to end, kills what is left of its group (whatever it
  // started and left running) and reaps it; the wait status, or the system's
  // error text.
  std::expected<int, std::string> wait();

 private:
  Child(pid_t pid, Fd in, Fd out, Fd err) : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

  pid_t pid_ = -1;
  Fd in_;
  Fd out_;
  Fd err_;
  std::mutex mu_;  // held while reaping and while signalling
  bool reaped_ = false;
};

// Writes what it can of `data` to a child's input without blocking; the bytes
// written, or -1 with errno set. A child that has closed its end gives EPIPE,
// never the SIGPIPE that would end this process: the signal is held back for
// the calling thread during the write and taken away if the write raised it.
ssize_t write_input(int fd, std::string_view data);

struct Output {
  int status = 0;  // the wait status
  std::string out;
  bool timed_out = false;  // killed with its group when the limit passed
};

// Runs the program to its end with its standard error discarded, keeping at
// most `max_output` bytes of its standard output (the rest is read and
// dropped). A program still running after `limit` is killed with its group;
// a program that ends while something it started keeps the output open is
// waited for only within the limit, too.
std::expected<Output, std::string> run(const Command& command, std::chrono::milliseconds limit, size_t max_output);

struct Captured {
  int status = 0;  // the wait status
  std::string out;
  std::string err;         // the last `max_error` bytes of its standard error
  bool timed_out = false;  // killed with its group when the limit passed
  bool too_much = false;   // killed with its group when its output passed the cap

  // Ended by itself in time with exit status 0.
  bool exited_ok() const;
};

// Runs the program to its end like `run`, keeping its standard error too;
// standard output beyond `max_output` bytes ends the run at once.
std::expected<Captured, std::string> run_capturing(const Command& command, std::chrono::milliseconds limit,
                                                   size_t max_output, size_t max_error);

// The first executable file `name` in the folders of PATH ("/usr/local/bin:
// /usr/bin:/bin" when it is unset or empty).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace nb_core::child_process
