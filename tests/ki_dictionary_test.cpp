#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/vault_harness.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace nimbra::testing {
namespace {

fs::path dictionary(const VaultHarness& h) { return h.root / ".nimbra" / "ki-dictionary.json"; }

TEST(KiDictionary, AddingWords) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the file's text, none for no file
    std::vector<std::string> adds;
    std::optional<std::string> after;  // exactly, none for no file
  };
  const std::vector<Case> cases = {
      {"trimmed, then case-blind for ASCII only", std::nullopt, {"  Apfel\u00A0\n", "apfel", "APFEL", "Äpfel", "äpfel"},
       "{\n  \"words\": [\n    \"Apfel\",\n    \"Äpfel\",\n    \"äpfel\"\n  ]\n}"},
      {"empty and blank words write nothing", std::nullopt, {"", " \t\u2003\u3000"}, std::nullopt},
      {"hand-edited file: numbers and other keys go at the next add",
       R"({"lang":"de","words":[1," roh ","roh"," roh ",2.5,null]})", {"neu"},
       "{\n  \"words\": [\n    \" roh \",\n    \"roh\",\n    \" roh \",\n    \"neu\"\n  ]\n}"},
      {"a word already there, whatever its case, writes nothing", R"({"words":["Haus"]})", {"hAUS"},
       R"({"words":["Haus"]})"},
      {"unreadable file replaced by the new word", "{\"words\": [\"a\"", {"b"}, "{\n  \"words\": [\n    \"b\"\n  ]\n}"},
      {"not UTF-8 replaced", "{\"words\": [\"\xFF\"]}", {"b"}, "{\n  \"words\": [\n    \"b\"\n  ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHarness h;
    if (c.before) write_text(dictionary(h), *c.before);
    for (const auto& w : c.adds) EXPECT_EQ(h.ok("ki_dictionary_add", {{"word", w}}), nullptr);
    EXPECT_EQ(fs::exists(dictionary(h)), c.after.has_value());
    if (c.after) EXPECT_EQ(read_text(dictionary(h)), *c.after);
    EXPECT_FALSE(fs::exists(dictionary(h).string() + ".tmp"));
  }
}

TEST(KiDictionary, ListingAsTheFileHoldsIt) {
  struct Case {
    std::string text;
    json words;
  };
  const std::vector<Case> cases = {
      {R"({"words":["b","a",3,"b"," c"]})", json::array({"b", "a", "b", " c"})},
      {R"(["a","b"])", json::array()},
      {R"({"other":["a"]})", json::array()},
      {R"({"words":"a"})", json::array()},
      {R"({"words":["a"]} trailing)", json::array()},
      {"", json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VaultHarness h;
    write_text(dictionary(h), c.text);
    EXPECT_EQ(h.ok("ki_dictionary_words").dump(), c.words.dump());
  }
  VaultHarness h;
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), "[]");
  h.ok("ki_dictionary_add", {{"word", "Zwei"}});
  h.ok("ki_dictionary_add", {{"word", "eins"}});
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), R"(["Zwei","eins"])");
}

TEST(KiDictionary, LinkOutOfTheVaultAndNoVault) {
  VaultHarness h;
  const fs::path outside = h.tmp.path() / "outside.json";
  write_text(outside, R"({"words":["geheim"]})");
  fs::create_directories(dictionary(h).parent_path());
  fs::create_symlink(outside, dictionary(h));
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), "[]");
  h.ok("ki_dictionary_add", {{"word", "neu"}});
  // The link itself is replaced; what it pointed at is untouched.
  EXPECT_EQ(read_text(outside), R"({"words":["geheim"]})");
  EXPECT_FALSE(fs::is_symlink(dictionary(h)));
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), R"(["neu"])");

  h.state.close_vault();
  EXPECT_EQ(h.error("ki_dictionary_words"), "no vault open");
  EXPECT_EQ(h.error("ki_dictionary_add", {{"word", "x"}}), "no vault open");
}

TEST(KiDictionary, WriteFailureKeepsTheFile) {
  VaultHarness h;
  h.ok("ki_dictionary_add", {{"word", "alt"}});
  // A folder where the temporary file goes makes the write fail.
  fs::create_directories(dictionary(h).string() + ".tmp");
  EXPECT_EQ(h.error("ki_dictionary_add", {{"word", "neu"}}), "Is a directory");
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), R"(["alt"])");
}

}  // namespace
}  // namespace nimbra::testing
