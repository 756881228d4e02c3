#include "templates/scaffold.hpp"

#include <gtest/gtest.h>

namespace nimbra::scaffold {
namespace {

constexpr const char* kForbidden =
    "Name enthält unerlaubte Zeichen. Verboten: / \\ < > : \" | ? * sowie Steuerzeichen.";

TEST(SanitiseName, TrimsNormalisesOrRefusesWithTheGermanMessage) {
  struct Case {
    std::string in;
    std::string out;  // the name, or the error message
    bool ok;
  };
  const std::string fifty_ae = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xc3\xa4";
    return s;
  }();
  std::vector<Case> cases = {
      {"  Projekt  ", "Projekt", true},
      {"\t\xe3\x80\x80Ideen\xc2\xa0", "Ideen", true},  // U+3000 and U+00A0 are blanks too
      {"Caf\x65\xcc\x81", "Caf\xc3\xa9", true},        // decomposed é comes back composed
      {"COM10", "COM10", true},
      {"Console", "Console", true},
      {"COM0", "COM0", true},
      {"a\x7f", "a\x7f", true},  // DEL and C1 controls are allowed
      {std::string(100, 'a'), std::string(100, 'a'), true},
      {fifty_ae, fifty_ae, true},
      {"", "Name darf nicht leer sein.", false},
      {" \t ", "Name darf nicht leer sein.", false},
      {std::string(101, 'a'), "Name ist zu lang (max. 100 Zeichen).", false},
      {fifty_ae + "\xc3\xa4", "Name ist zu lang (max. 100 Zeichen).", false},
      {".hidden", "Name darf nicht mit '.' beginnen.", false},
      {"name.", "Name darf nicht mit '.' oder Leerzeichen enden.", false},
      {"a/b", kForbidden, false},
      {"a:b", kForbidden, false},
      {"a\tb", kForbidden, false},
      {"a\"b", kForbidden, false},
      {"a*b", kForbidden, false},
      {"con.txt", "'CON' ist ein auf Windows reservierter Name. Wähle einen anderen.", false},
      {"lpt9", "'LPT9' ist ein auf Windows reservierter Name. Wähle einen anderen.", false},
      {"Nul.tar.gz", "'NUL' ist ein auf Windows reservierter Name. Wähle einen anderen.", false},
  };
  for (auto& c : cases) {
    auto r = sanitise_name(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.out) << c.in;
    }
  }
  EXPECT_EQ(std::string(kForbidden).size(), 82u);
}

}  // namespace
}  // namespace nimbra::scaffold
