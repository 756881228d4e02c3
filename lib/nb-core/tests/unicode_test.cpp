#include "nb_core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nb_core::unicode {
namespace {

// ASCII runs are skipped several bytes at a time: sequences placed before,
// across and after such a run must still be decoded and judged.
TEST(Utf8, ValidityAtEveryPositionOfARun) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::string run(8, 'a');
  const Case cases[] = {
      {"", true},
      {"abcdefg", true},
      {run, true},
      {run + "b", true},
      {run + run + "xyz", true},
      {"ä" + run, true},
      {run + "ä" + run, true},
      {"abc\xF0\x9F\x93\x85" + run, true},  // a four-byte sequence inside the first eight bytes
      {run + "\xE2\x9C\x85", true},
      {run + "\xC3", false},  // cut off at the end
      {"abcdefg\xC3", false},
      {run + "\x80" + run, false},      // a continuation byte without a lead
      {run + "\xC0\xAF", false},        // overlong
      {"ab\xED\xA0\x80" + run, false},  // a surrogate
      {run + "\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << "case of " << c.bytes.size() << " bytes";
}

}  // namespace
}  // namespace nb_core::unicode
