// The provider vocabulary: names, messages, errors and their display texts,
// the system split and the classification of refused answers.

#include <gtest/gtest.h>

#include "app/bridge.hpp"
#include "providers/ki_error.hpp"
#include "providers/provider.hpp"
#include "support/log_capture.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;

// The position of a name in kProviderNames must equal the numeric value of its enumerator.
// Reordering one without the other fails here.
TEST(KiProvider, NamesAreExactAndOrdered) {
  for (size_t i = 0; i < kProviderNames.size(); ++i) {
    auto p = provider_from_name(kProviderNames[i]);
    ASSERT_TRUE(p);
    EXPECT_EQ(static_cast<size_t>(*p), i);
    EXPECT_EQ(provider_name(*p), kProviderNames[i]);
  }
  // Names match byte for byte: a capital letter, an underscore for the hyphen or a trailing space
  // is enough to be refused.
  for (const char* bad : {"Anthropic", "local_ai", "", "ollama "}) EXPECT_FALSE(provider_from_name(bad)) << bad;
  EXPECT_EQ(unknown_provider_message("Anthropic"),
            "unknown variant \"Anthropic\", expected one of `claude-code`, `anthropic`, `openai`, "
            "`apple-intelligence`, `ollama`, `local-ai`");
  // Claude Code counts as a cloud provider here, together with the two API providers; the other
  // three names do not.
  EXPECT_TRUE(is_cloud(KiProvider::ClaudeCode) && is_cloud(KiProvider::Anthropic) && is_cloud(KiProvider::OpenAi));
  EXPECT_FALSE(is_cloud(KiProvider::AppleIntelligence) || is_cloud(KiProvider::Ollama) ||
               is_cloud(KiProvider::LocalAi));
}

TEST(ChatMessage, DecodesObjectsAndArrays) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes
    size_t images = 0;
  };
  // Unknown keys in an object are ignored. Leaving "images" out gives none, but an explicit null
  // is an error. The array form goes by position: role, content, then optional images, so one or
  // four elements are refused by length.
  const Case cases[] = {
      {R"({"role":"user","content":"hi"})", nullptr},
      {R"({"role":"user","content":"hi","extra":1})", nullptr},
      {R"({"role":"user","content":"hi","images":["data:a","data:b"]})", nullptr, 2},
      {R"(["user","hi"])", nullptr},
      {R"(["user","hi",["data:a"]])", nullptr, 1},
      {R"({"role":"user","content":"hi","images":null})", "invalid type: null null, expected a sequence"},
      {R"({"content":"hi"})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":1,"content":"hi"})", "invalid type: a number 1, expected a string"},
      {R"({"role":"user","content":"hi","images":[1]})", "invalid type: a number 1, expected a string"},
      {R"(["user"])", "invalid length 1, expected struct ChatMessage with 2 or 3 elements"},
      {R"(["user","hi",[],"x"])", "invalid length 4, expected struct ChatMessage with 2 or 3 elements"},
      {R"("hi")", "invalid type: a string \"hi\", expected struct ChatMessage"},
  };
  for (const auto& c : cases) {
    auto m = chat_message_from_json(json::parse(c.json));
    // A row without an error text must decode to role "user" and content "hi", so a new success
    // row has to use these values too.
    if (c.error) {
      ASSERT_FALSE(m) << c.json;
      EXPECT_EQ(m.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(m) << c.json << ": " << m.error();
      EXPECT_EQ(m->role, "user");
      EXPECT_EQ(m->content, "hi");
      EXPECT_EQ(m->images.size(), c.images) << c.json;
    }
  }
}

// The page's JSON is parsed by the bridge, which sees a key given twice
// before any value is kept.
TEST(ChatMessage, RepeatedKeyIsRefusedAsDuplicateField) {
  // Parsing succeeds despite the repeated "role"; the duplicate is reported beside the value. The
  // message built from both names the argument, the command and the repeated field, which the
  // parsed value alone could not show.
  auto parsed = bridge::parse_message(
      R"({"kind":"invoke","cmd":"ki_send_message","args":{"messages":[{"role":"user","role":"system","content":"x"}]}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(bridge::duplicate_key_message(parsed->value, parsed->duplicate),
            "invalid args `messages` for command `ki_send_message`: duplicate field `role`");
}

TEST(SplitSystem, JoinsSystemMessagesAndKeepsTheRestInOrder) {
  // Only the exact role "system" is split off. "System" with a capital stays among the rest, after
  // the question. The two real system messages are joined with a blank line between them, although
  // other messages stand between them.
  std::vector<ChatMessage> conv = {{"system", "A", {}}, {"user", "Q", {}}, {"System", "S", {}}, {"system", "B", {}}};
  auto split = split_system(conv);
  ASSERT_TRUE(split.system);
  EXPECT_EQ(*split.system, "A\n\nB");
  ASSERT_EQ(split.rest.size(), 2u);
  EXPECT_EQ(split.rest[0]->content, "Q");
  EXPECT_EQ(split.rest[1]->role, "System");

  std::vector<ChatMessage> plain = {{"user", "Q", {}}};
  EXPECT_FALSE(split_system(plain).system);
  std::vector<ChatMessage> empty_system = {{"system", "", {}}};
  // An empty system message still yields a system text, an empty one, which differs from the
  // no-value result of a conversation without any.
  EXPECT_EQ(split_system(empty_system).system, std::optional<std::string>(""));
}

TEST(KiError, CodesAndDisplayTexts) {
  struct Case {
    KiError e;
    const char* code;
    const char* message;
  };
  // Fixed-text errors take no argument, while the others append their detail to a prefix. An empty
  // HTTP body leaves the prefix with its trailing space.
  const Case cases[] = {
      {KiError::no_key(), "no_key", "no API key stored for this provider"},
      {KiError::invalid_key(), "invalid_key", "invalid or rejected API key"},
      {KiError::rate_limit(), "rate_limit", "rate limit exceeded"},
      {KiError::privacy_blocked(), "privacy_blocked",
       "note is marked ki-scan: false \u2014 cloud models are blocked for it"},
      {KiError::unavailable("Lokale KI ist nicht installiert"), "unavailable",
       "provider unavailable: Lokale KI ist nicht installiert"},
      {KiError::http(404, ""), "http", "provider returned HTTP 404: "},
      {KiError::network("T"), "network", "network error: T"},
      {KiError::truncated("x"), "truncated", "response was cut off: x"},
      {KiError::parse("y"), "parse", "parse error: y"},
      {KiError::keychain("z"), "keychain", "keychain error: z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.kind(), c.code);
    EXPECT_EQ(c.e.message(), c.message);
    // Comparing the dumped text also pins the key order, "code" before "message", since
    // ordered_json keeps insertion order.
    EXPECT_EQ(to_dto(c.e).dump(), json({{"code", c.code}, {"message", c.message}}).dump());
  }
  // The size is in bytes: the text has 63 characters, and the dash takes three bytes in UTF-8,
  // which gives 65.
  EXPECT_EQ(KiError::privacy_blocked().message().size(), 65u);
}

// Both 401 and 403 become an invalid key and 429 a rate limit, each with its fixed text in place
// of the body. The remaining statuses tried here, a redirect included, become a general HTTP error
// that carries the body.
TEST(ClassifyHttp, MapsStatusesAndCutsTheBodyAtCharacters) {
  EXPECT_EQ(classify_http(401, "nope", {}).kind(), "invalid_key");
  EXPECT_EQ(classify_http(403, "nope", {}).message(), "invalid or rejected API key");
  EXPECT_EQ(classify_http(429, "slow down", {}).kind(), "rate_limit");
  EXPECT_EQ(classify_http(500, "boom", {}).message(), "provider returned HTTP 500: boom");
  EXPECT_EQ(classify_http(302, "", {}).message(), "provider returned HTTP 302: ");

  // The capture starts after the calls above, so only the 502 below can match its prefix.
  testing::LogCapture log({"nimbra::ki"});
  std::string body;
  // The body is 600 characters in 1200 bytes, so a limit counted in bytes would give a different
  // result from one counted in characters.
  for (int i = 0; i < 600; ++i) body += "\u00e9";  // two bytes each
  auto e = classify_http(502, body, {});
  EXPECT_EQ(e.status(), 502);
  // The error keeps the first 500 characters, here 1000 bytes.
  EXPECT_EQ(e.detail(), body.substr(0, 1000));
  auto lines = log.matching("ki HTTP 502: ");
  ASSERT_EQ(lines.size(), 1u);
  // The log line is cut shorter than the error's detail: 300 characters, here 600 bytes.
  EXPECT_EQ(lines[0], "warning ki HTTP 502: " + body.substr(0, 600) + "\n");

  // Invalid bytes are replaced, one character each.
  EXPECT_EQ(classify_http(500,
                          "a\xff"
                          "b",
                          {})
                .detail(),
            "a\uFFFDb");
}

}  // namespace
}  // namespace nimbra::ki
