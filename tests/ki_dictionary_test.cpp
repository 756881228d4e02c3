/*
 * Exercises the `ki_dictionary_add` and `ki_dictionary_words` commands through a `VaultHarness`
 * and checks the JSON file they leave in the vault, down to its exact bytes. Tests plant the file
 * directly, run commands with `h.ok` or `h.error`, then compare the file's text, the listing and
 * the copies kept aside. The tables for adding and listing build a fresh harness per case, so no
 * word leaks from one case into the next. The refusal test shares one harness instead, because it
 * has to show that an existing file stays as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/broken_copies.hpp"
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
    // Added in this order to the same file, so a later word meets what the earlier ones left.
    std::vector<std::string> adds;
    std::optional<std::string> after;    // exactly, none for no file
    std::vector<std::string> kept = {};  // the copies kept aside, oldest first
  };
  // In the first case the no-break space and the newline are trimmed, giving "Apfel". "apfel" and
  // "APFEL" then match it and are dropped, while "Äpfel" and "äpfel" differ in a letter outside
  // ASCII and both stay.
  const std::vector<Case> cases = {
      {"trimmed, then case-blind for ASCII only",
       std::nullopt,
       {"  Apfel\u00A0\n", "apfel", "APFEL", "Äpfel", "äpfel"},
       "{\n  \"words\": [\n    \"Apfel\",\n    \"Äpfel\",\n    \"äpfel\"\n  ]\n}"},
      {"empty and blank words write nothing", std::nullopt, {"", " \t\u2003\u3000"}, std::nullopt},
      {"hand-edited file: numbers and other keys go at the next add",
       R"({"lang":"de","words":[1," roh ","roh"," roh ",2.5,null]})",
       {"neu"},
       "{\n  \"words\": [\n    \" roh \",\n    \"roh\",\n    \" roh \",\n    \"neu\"\n  ]\n}"},
      {"a word already there, whatever its case, writes nothing",
       R"({"words":["Haus"]})",
       {"hAUS"},
       R"({"words":["Haus"]})"},
      {"cut-off file kept aside, then replaced",
       "{\"words\": [\"a\"",
       {"b", "c"},
       "{\n  \"words\": [\n    \"b\",\n    \"c\"\n  ]\n}",
       {"{\"words\": [\"a\""}},
      {"trailing comma kept aside",
       "{\"words\": [\"Wort\",]}",
       {"b"},
       "{\n  \"words\": [\n    \"b\"\n  ]\n}",
       {"{\"words\": [\"Wort\",]}"}},
      {"Latin-1 kept aside",
       "{\"words\": [\"M\xFCnchen\"]}",
       {"b"},
       "{\n  \"words\": [\n    \"b\"\n  ]\n}",
       {"{\"words\": [\"M\xFCnchen\"]}"}},
      {"no words array kept aside",
       R"({"Wörter":["a"]})",
       {"b"},
       "{\n  \"words\": [\n    \"b\"\n  ]\n}",
       {R"({"Wörter":["a"]})"}},
      {"an empty file has nothing to keep", "", {"b"}, "{\n  \"words\": [\n    \"b\"\n  ]\n}"},
      {"a word already there writes and keeps nothing, even in a broken file", "{\"words\": [", {""}, "{\"words\": ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHarness h;
    if (c.before) write_text(dictionary(h), *c.before);
    // The add answers null whether the word was stored or dropped as blank or already known, so
    // only the file shows which of the two happened.
    for (const auto& w : c.adds) EXPECT_EQ(h.ok("ki_dictionary_add", {{"word", w}}), nullptr);
    EXPECT_EQ(fs::exists(dictionary(h)), c.after.has_value());
    if (c.after) { EXPECT_EQ(read_text(dictionary(h)), *c.after); }
    // New text goes through this sibling file, so one left behind would mean a write that never
    // finished.
    EXPECT_FALSE(fs::exists(dictionary(h).string() + ".tmp"));
    // With the adds "b" and "c" on a broken file just one copy is expected: the first add repairs
    // the file, and the second finds a good one.
    EXPECT_EQ(broken_copies(dictionary(h)), c.kept);
  }
}

TEST(KiDictionary, RefusedWordsAndAFileThatCannotBeRead) {
  struct Case {
    std::string word;
    std::string error;
  };
  // The explicit length 9 keeps the NUL inside the string; without it the literal would end at
  // "Null". "Ä" plus 100 letters makes 101 characters.
  const std::vector<Case> cases = {
      {"zwei\nZeilen", "the word holds a line break"},
      {"Wagen\rRücklauf", "the word holds a line break"},
      {std::string("Null\0Byte", 9), "the word holds a NUL character"},
      {std::string(101, 'a'), "the word is longer than 100 characters"},
      {"Ä" + std::string(100, 'b'), "the word is longer than 100 characters"},
  };
  VaultHarness h;
  // Puts a valid file in place first, so that a refusal that rewrote or emptied it would show.
  h.ok("ki_dictionary_add", {{"word", "alt"}});
  const std::string before = read_text(dictionary(h));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(h.error("ki_dictionary_add", {{"word", c.word}}), c.error);
    EXPECT_EQ(read_text(dictionary(h)), before);
  }
  // Exactly 100 characters, and a line break trimmed away at the end, are words.
  const std::string longest = "Ä" + std::string(99, 'b');
  // This word takes 101 bytes in UTF-8, because "Ä" needs two, and is still accepted: the limit
  // counts characters, not bytes.
  h.ok("ki_dictionary_add", {{"word", longest}});
  h.ok("ki_dictionary_add", {{"word", "Ende\n"}});
  EXPECT_EQ(h.ok("ki_dictionary_words"), json::array({"alt", longest, "Ende"}));

  // Too large to read: neither replaced nor copied, and the add says why.
  fs::resize_file(dictionary(h), (64u << 20) + 1);
  EXPECT_EQ(h.error("ki_dictionary_add", {{"word", "neu"}}),
            ".nimbra/ki-dictionary.json cannot be read, so it is not replaced: file is too large");
  EXPECT_EQ(fs::file_size(dictionary(h)), (64u << 20) + 1);
  EXPECT_TRUE(broken_copies(dictionary(h)).empty());
}

TEST(KiDictionary, ListingAsTheFileHoldsIt) {
  struct Case {
    std::string text;
    json words;
  };
  // Strings come back in file order with their duplicates and spaces, and other values are
  // skipped. A file without a usable `words` array lists as empty instead of failing.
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
  // The link leads out of the vault, so its words are not listed.
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), "[]");
  h.ok("ki_dictionary_add", {{"word", "neu"}});
  // The link itself is replaced; what it pointed at is untouched.
  EXPECT_EQ(read_text(outside), R"({"words":["geheim"]})");
  EXPECT_FALSE(fs::is_symlink(dictionary(h)));
  // "geheim" must not turn up here: the add starts from an empty list, not from the link's target.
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
  // The failure comes before the old file is touched, so the earlier word is still listed.
  EXPECT_EQ(h.ok("ki_dictionary_words").dump(), R"(["alt"])");
}

}  // namespace
}  // namespace nimbra::testing
