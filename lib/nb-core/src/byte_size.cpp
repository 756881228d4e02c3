/*
 * Writes a byte count in the largest unit that divides it exactly: 2048 gives "2 KiB", 1536 stays
 * "1536 bytes".
 */
#include "nb_core/byte_size.hpp"

#include <fmt/format.h>

namespace nb_core {

std::string byte_size_text(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
}

}  // namespace nb_core
