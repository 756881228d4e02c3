#include "nb_core/redact.hpp"

#include <gtest/gtest.h>

namespace nb_core::redact {
namespace {

TEST(Redact, KeysAndCredentialsLeaveEveryForm) {
  const std::vector<std::string> keys{"sk-ant-api03-SECRET-0123456789"};
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"upstream failed for key sk-ant-api03-SECRET-0123456789.", "upstream failed for key [redacted]."},
      {R"({"error":"bad key sk-ant-api03-SECRET-0123456789","again":"sk-ant-api03-SECRET-0123456789"})",
       R"({"error":"bad key [redacted]","again":"[redacted]"})"},
      {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer [redacted]"},
      {"authorization: bearer\tabcdefgh", "authorization: bearer\t[redacted]"},
      {"header was 'Client-ID k3y_Abc-123', refused", "header was 'Client-ID [redacted]', refused"},
      {"x-api-key: other-key-999", "x-api-key: [redacted]"},
      {R"({"X-Api-Key": "other-key-999"})", R"({"X-Api-Key": "[redacted]"})"},
      {"GET /v1?x-api-key=other-key-999&y=1", "GET /v1?x-api-key=[redacted]&y=1"},
      // A body cut off inside the key keeps none of it.
      {"cut here: sk-ant-api03-SECR", "cut here: [redacted]"},
      // Words that only look alike stay.
      {"the bearer of news; x-api-keys: none; a Client-ID is needed",
       "the bearer of news; x-api-keys: none; a Client-ID is needed"},
      {"Bearer", "Bearer"},
      {"plain error text", "plain error text"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_secrets(c.text, keys), c.out) << c.text;
  // Secrets too short to tell apart from words are not looked for.
  EXPECT_EQ(without_secrets("a b c", {"a", ""}), "a b c");
  // The longer of two overlapping secrets goes whole.
  EXPECT_EQ(without_secrets("k:abcdefgh12345678", {"abcdefgh", "abcdefgh12345678"}), "k:[redacted]");
}

}  // namespace
}  // namespace nb_core::redact
