/*
 * Pins the unit byte_size_text picks for a non-zero size: the largest of bytes, KiB and MiB that
 * divides it evenly, so 1536 KiB is not rounded to MiB.
 */
#include "nb_core/byte_size.hpp"

#include <gtest/gtest.h>

namespace nb_core {
namespace {

TEST(ByteSizeText, SaysTheExactSizeInTheLargestWholeUnit) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1 KiB"},
      {4095, "4095 bytes"},
      {512 * 1024, "512 KiB"},
      {1536 * 1024, "1536 KiB"},
      {1 << 20, "1 MiB"},
      {(1 << 20) + 1, "1048577 bytes"},
      {64ull << 20, "64 MiB"},
      {5ull << 30, "5120 MiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace nb_core
