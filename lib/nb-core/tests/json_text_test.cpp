/*
 * Holds the hand-written JSON writers against nlohmann::ordered_json: for the same value both must
 * give the same bytes. The inputs place escapes and non-ASCII bytes at shifting offsets, because a
 * scan that takes several bytes at once can miss one at the edge of a run. The checked writer is
 * also measured against unicode::valid_utf8.
 */
#include "nb_core/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/unicode.hpp"

namespace nb_core::json_text {
namespace {

TEST(JsonText, StringsAreWrittenAsTheLibraryDumpsThem) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  for (const std::string& s :
       {std::string(), every_ascii, std::string("\"\\\"\\"), std::string("Straße 🙂 \xC3\xA4"),
        std::string("a\0b", 3), std::string("\x7F\x1F\n\r\t\b\f/")}) {
    // The leading "x" shows that the text is appended and what was there stays.
    std::string out = "x";
    append_string(out, s);
    EXPECT_EQ(out, "x" + nlohmann::ordered_json(s).dump()) << s;
  }
}

TEST(JsonText, EveryByteToEscapeIsFoundWhereverItStandsInALongText) {
  // Long texts are scanned in runs of eight bytes: each escaped byte, and
  // bytes of non-ASCII characters beside it, at every offset of such a run.
  for (char special : {'"', '\\', '\n', '\x01', '\x1F', '\0'}) {
    for (size_t at = 0; at < 24; ++at) {
      std::string s(32, 'a');
      // The two-byte character sits at 26 and 27, beyond the last offset of 23, so the special
      // byte never splits it.
      s.replace(26, 2, "\xC3\xA4");
      s[at] = special;
      std::string out;
      append_string(out, s);
      EXPECT_EQ(out, nlohmann::ordered_json(s).dump()) << static_cast<int>(special) << " at " << at;
    }
  }
  const std::string high(40, '\x7F');
  std::string out;
  // These four are the neighbours of bytes that need escaping: the space follows the control
  // range, 0x21 precedes the quote, 0x5B and 0x5D enclose the backslash. None may be escaped.
  append_string(out, high + "\x20\x21\x5B\x5D" + high);
  EXPECT_EQ(out, nlohmann::ordered_json(high + "\x20\x21\x5B\x5D" + high).dump());
}

TEST(JsonText, CheckedStringsAreWrittenWhenValidAndRefusedWhole) {
  // Invalid sequences at every offset of a run of sixteen bytes, after ASCII
  // and after a valid character, and bytes to escape beside them.
  std::vector<std::string> texts = {"", "plain",
                                    "Stra\xC3\x9F"
                                    "e \xF0\x9F\x99\x82",
                                    std::string("a\0\"\\b", 5)};
  for (const char* bad : {"\xFF", "\xC3", "\xC3\x28", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    texts.push_back(bad);
    for (size_t at = 0; at < 34; at += 3) {
      std::string s(40, 'a');
      s.insert(at, bad);
      texts.push_back(s);
      // With the bad bytes at offset 0 this overwrites their start and can make the text valid,
      // which is why the expected verdict comes from valid_utf8 and is not simply false.
      s.replace(0, 2, "\xC3\xA4");
      s.back() = '"';
      texts.push_back(s);
    }
  }
  for (const std::string& s : texts) {
    std::string out = "x";
    const bool ok = append_utf8_string(out, s);
    EXPECT_EQ(ok, nb_core::unicode::valid_utf8(s)) << s;
    if (ok) EXPECT_EQ(out, "x" + nlohmann::ordered_json(s).dump()) << s;
    else EXPECT_EQ(out, "x") << s;
  }
}

TEST(JsonText, NumbersAndFlagsAreWrittenAsTheLibraryDumpsThem) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{42}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    std::string out;
    append_int(out, v);
    EXPECT_EQ(out, nlohmann::ordered_json(v).dump());
  }
  std::string out;
  // Twice the signed range: going through int64_t would write -1.
  append_int(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out, nlohmann::ordered_json(std::numeric_limits<uint64_t>::max()).dump());
  out.clear();
  append_bool(out, true);
  append_bool(out, false);
  EXPECT_EQ(out, "truefalse");
}

}  // namespace
}  // namespace nb_core::json_text
