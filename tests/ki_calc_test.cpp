// The calculator, under a German locale so that a locale-dependent number
// conversion would show.

#include <gtest/gtest.h>

#include <clocale>

#include "agent/calc.hpp"

namespace nimbra::ki::calc {
namespace {

// Feeds expression strings to evaluate and compares the formatted number, or the error text, with
// an expected string. The fixture switches the process-wide C locale before a test and puts it
// back afterwards, so a conversion that follows a German locale would print 1,5 where 1.5 is
// expected. The first test covers results and messages, the second the limit on nesting.
class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned pointer belongs to the C library and a later setlocale call may overwrite it,
    // so the name is copied into a string before the switch.
    old_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "C.UTF-8");
  }
  void TearDown() override { std::setlocale(LC_ALL, old_.c_str()); }
  std::string old_;
};

// Folds both outcomes into one string, an error marked by a leading "! ", so that one table can
// hold results and messages side by side.
std::string run(const std::string& text) {
  auto v = evaluate(text);
  return v ? format_number(*v) : "! " + v.error();
}

TEST_F(GermanLocale, Evaluates) {
  // Some rows pin down how operators bind. 2^3^2 groups from the right as 2^9 = 512, -2^2 applies
  // the sign first and gives 4, and % takes the sign of its left operand, so -7 % 3 is -1 but 7 %
  // -3 is 1. Fractions are rounded to ten decimal places.
  const std::pair<const char*, const char*> cases[] = {
      {"2 + 3 × 4", "14"},
      {"(2 + 3) · 4", "20"},
      {"6 ÷ 4", "1.5"},
      {"6:4", "1.5"},
      {"5 − 7", "-2"},
      {"10-2-3", "5"},
      {"100/10/5", "2"},
      {"2^3^2", "512"},
      {"-2^2", "4"},
      {"2^-1", "0.5"},
      {"+-+5", "-5"},
      {"2*-3", "-6"},
      {"5--2", "7"},
      {"7 % 3", "1"},
      {"-7 % 3", "-1"},
      {"5.5 % 2", "1.5"},
      {"7 % -3", "1"},
      {"(1+2]", "3"},
      {".5 + 5.", "5.5"},
      {"0.1 + 0.2", "0.3"},
      {"1/3", "0.3333333333"},
      {"2/3", "0.6666666667"},
      {"10/4", "2.5"},
      {"999999999999999", "999999999999999"},
      {"1000000000000000", "1000000000000000"},
      {"2^70", "1180591620717411303424"},
      {"-0", "0"},
      {"0.00000000001", "0"},
      {"-0.00000000001", "-0"},
      {"(1234 * 56) / 7", "9872"},
      {"1/0", "! Ergebnis ist nicht endlich (z. B. Division durch 0)."},
      {"0/0", "! Ergebnis ist nicht endlich (z. B. Division durch 0)."},
      {"5 % 0", "! Ergebnis ist nicht endlich (z. B. Division durch 0)."},
      {"(-8)^(1/3)", "! Ergebnis ist nicht endlich (z. B. Division durch 0)."},
      {"1,5", "! Unbekanntes Zeichen im Ausdruck: ','"},
      {"1e5", "! Unbekanntes Zeichen im Ausdruck: 'e'"},
      {"1\u00a0000", "! Unbekanntes Zeichen im Ausdruck: '\u00a0'"},
      {"1_000", "! Ungültige Zahl: 1_000"},
      {"1.2.3", "! Ungültige Zahl: 1.2.3"},
      {".", "! Ungültige Zahl: ."},
      {"(1+2", "! Fehlende schließende Klammer."},
      {"1+2)", "! Unerwartetes Zeichen im Ausdruck."},
      {"2 3", "! Unerwartetes Zeichen im Ausdruck."},
      {"2(3)", "! Unerwartetes Zeichen im Ausdruck."},
      {"2*", "! Zahl oder Klammer erwartet."},
      {"50%", "! Zahl oder Klammer erwartet."},
      {"  \t", "! Leerer Ausdruck."},
      {"(2 x", "! Unbekanntes Zeichen im Ausdruck: 'x'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(run(text), expected) << text;
}

TEST_F(GermanLocale, NestingIsBoundedInsteadOfOverflowingTheStack) {
  auto nest = [](int n, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_EQ(run(nest(kMaxDepth, "(", "1", ")")), "1");
  EXPECT_EQ(run(nest(kMaxDepth + 1, "(", "1", ")")), "! Ausdruck ist zu tief verschachtelt.");
  EXPECT_EQ(run(nest(kMaxDepth, "-", "1", "")), "1");
  EXPECT_EQ(run(nest(kMaxDepth + 1, "-", "1", "")), "! Ausdruck ist zu tief verschachtelt.");
  // Power groups from the right, so a further 1^ opens one more level, just as a bracket or a sign
  // does.
  EXPECT_EQ(run(nest(kMaxDepth, "1^", "1", "")), "1");
  EXPECT_EQ(run(nest(kMaxDepth + 1, "1^", "1", "")), "! Ausdruck ist zu tief verschachtelt.");
  // Far beyond the bound the answer is the same message, not a crash.
  EXPECT_EQ(run(nest(300000, "(", "1", ")")), "! Ausdruck ist zu tief verschachtelt.");
  EXPECT_EQ(run(nest(300000, "-", "1", "")), "! Ausdruck ist zu tief verschachtelt.");
}

}  // namespace
}  // namespace nimbra::ki::calc
