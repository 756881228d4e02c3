#pragma once
// The daily count of requests to cloud models, kept in a small file of the
// program's data folder so that a restart does not reset it. A request takes
// its place in the count before it is sent; at the limit it is refused and
// nothing leaves the machine. The day is the local calendar day.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "nb_core/error.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::ki {

// The file in the data folder: {"day": "YYYY-MM-DD", "count": n}.
inline constexpr const char* kDailyCountFile = "ki-requests.json";

class DailyCounter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Folder = std::function<nb_core::Result<std::filesystem::path>()>;

  // Counts in `kDailyCountFile` of the folder `folder` names (asked anew on
  // every request), the day taken from `clock` in the local time zone.
  DailyCounter(Folder folder, Clock clock);

  // Takes one request of today: DailyLimit when `limit` (0: none) requests
  // were taken already, else the count goes up by one and is stored before
  // the caller sends. Callers on other threads wait for each other, so two of
  // them never both take the last place. A file that is no count of today
  // (another day, unreadable, foreign) counts as zero and is written anew; a
  // folder that cannot be written keeps the count in memory for the day.
  std::expected<void, KiError> reserve(uint32_t limit);

 private:
  Folder folder_;
  Clock clock_;
  std::mutex mu_;
  // What this process counted, for a folder whose file cannot be written.
  std::filesystem::path kept_folder_;
  std::string kept_day_;
  uint32_t kept_count_ = 0;
};

// The program's counter: the application data folder and the system clock.
DailyCounter& cloud_requests();

// Called before each request to a cloud model; an error stops it unsent.
using RequestGate = std::function<std::expected<void, KiError>()>;

// The gate of one command: one place of the program's counter per request
// against `limit`.
RequestGate daily_gate(uint32_t limit);

// "YYYY-MM-DD" of `t` in the local time zone.
std::string local_day(std::chrono::system_clock::time_point t);

}  // namespace nimbra::ki
