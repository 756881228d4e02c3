// The photo library's commands as the page calls them, with the user's key in
// a keyring of the test's own: what is refused before any request is made.

#include <gtest/gtest.h>

#include "support/private_keyring.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::testing {
namespace {

using Json = nlohmann::ordered_json;

// An image argument with all its fields filled in. Only `regular` varies, as it is the address a
// download is checked against.
Json photo(const std::string& regular) {
  return {{"id", "a1"},
          {"urls", {{"full", "f"}, {"regular", regular}, {"small", "s"}, {"thumb", "t"}}},
          {"user", {{"name", "Ansel"}, {"username", "ansel"}, {"links", {{"html", "h"}}}}},
          {"links", {{"html", "h"}, {"download_location", "d"}}},
          {"width", 1},
          {"height", 2}};
}

class PhotoCommands : public KeyringSuite {
 protected:
  VaultHarness h;
};

TEST_F(PhotoCommands, WithoutAKeyNothingIsSent) {
  // Query, page, board and address are all acceptable in these two calls, so the missing key is
  // the only reason left to refuse them.
  EXPECT_EQ(h.error("unsplash_search", {{"query", "berge"}, {"page", 1}}),
            R"({"kind":"not_configured","message":"Unsplash access key not configured"})");
  EXPECT_EQ(h.error("unsplash_download", {{"image", photo("https://images.unsplash.com/p")}, {"board", "spalten"}}),
            R"({"kind":"not_configured","message":"Unsplash access key not configured"})");
}

TEST_F(PhotoCommands, TheKeyIsCheckedAndKeptInTheKeyring) {
  // "ключ" consists of letters, but only ASCII ones count. Blanks and line breaks inside a key are
  // refused, while those around it are dropped, as the stored key below shows.
  for (const char* bad : {"", "   ", "key with blanks", "ключ", "a\nb"})
    EXPECT_EQ(h.error("unsplash_store_key", {{"key", bad}}),
              "the access key must be 1 to 256 letters, digits, '-' or '_'")
        << bad;
  // One character over the limit of 256.
  EXPECT_EQ(h.error("unsplash_store_key", {{"key", std::string(257, 'a')}}),
            "the access key must be 1 to 256 letters, digits, '-' or '_'");
  EXPECT_EQ(h.ok("unsplash_store_key", {{"key", "  Abc_123-xyz\n"}}), nullptr);

  // With a key the download gets as far as the address check.
  EXPECT_EQ(
      h.error("unsplash_download", {{"image", photo("http://127.0.0.1:1/p")}, {"board", "spalten"}}),
      R"({"kind":"network","message":"network error: refusing to download from non-Unsplash host: http://127.0.0.1:1/p"})");
}

TEST_F(PhotoCommands, ArgumentsAndBoardAreCheckedFirst) {
  // "x" is no Unsplash address either, yet the error names the board, so the board is checked
  // before the address.
  EXPECT_EQ(h.error("unsplash_download", {{"image", photo("x")}, {"board", "Ziele"}}),
            R"({"kind":"parse","message":"unknown background board: Ziele"})");
  Json bad = photo("x");
  // A JSON number, but not a whole one. The upper bound in the message is the largest 32-bit
  // unsigned value.
  bad["width"] = 1.5;
  EXPECT_EQ(h.error("unsplash_download", {{"image", bad}, {"board", "spalten"}}),
            "invalid args `image` for command `unsplash_download`: `width` is not a whole number from 0 to 4294967295");
  for (Json page : {Json(-1), Json(1.5), Json("1")})
    EXPECT_TRUE(h.error("unsplash_search", {{"query", "x"}, {"page", page}})
                    .starts_with("invalid args `page` for command `unsplash_search`"));
  // Both arguments are wrong and the error names `query`: they are read in order and the first bad
  // one ends the call.
  EXPECT_TRUE(h.error("unsplash_search", {{"query", 3}, {"page", -1}})
                  .starts_with("invalid args `query` for command `unsplash_search`"));
}

}  // namespace
}  // namespace nimbra::testing
