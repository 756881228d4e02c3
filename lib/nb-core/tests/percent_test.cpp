#include "nb_core/percent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nb_core {
namespace {

TEST(PercentDecode, DecodesHexPairsAndLeavesOtherPercentSigns) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%41%62", "Ab"},               // both cases of hex digits
      {"%e2%82%AC", "\xE2\x82\xAC"},  // bytes of one UTF-8 character
      {"%41", "A"},                   // a pair at the very end
      {"50%", "50%"},
      {"%4", "%4"},  // cut off at the end
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"a%00b", std::string("a\0b", 3)},  // NUL passes, for the caller to refuse
      {"%ff", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nb_core
