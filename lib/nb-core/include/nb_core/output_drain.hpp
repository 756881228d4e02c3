#pragma once
// A child's output read to its end on a thread of its own, so that a program
// writing much of it never blocks on a full pipe. A bounded part of it is
// kept: its start (what a failed run said first) or its end (the last words
// of a server that stopped).

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "nb_core/fd.hpp"

namespace nb_core {

class OutputDrain {
 public:
  enum class Keep { First, Last };

  // Reads `fd` (an empty one reads nothing), keeping at most `limit` bytes.
  OutputDrain(Fd fd, Keep keep, size_t limit);
  ~OutputDrain() { finish(); }
  OutputDrain(const OutputDrain&) = delete;
  OutputDrain& operator=(const OutputDrain&) = delete;

  // The bytes kept so far, while the reading goes on.
  std::string text() const;
  // Stops once nothing more arrives for a moment (something the program
  // started may hold the pipe open) and returns the bytes kept.
  std::string finish();

 private:
  void drain();

  Fd fd_;
  const Keep keep_;
  const size_t limit_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string text_;
  std::thread thread_;
};

}  // namespace nb_core
