// The privacy marker read as a YAML reader reads front matter: the spellings
// that mark a note private and those that do not, and the cloud agent against
// a fake service on 127.0.0.1 that gets the text of exactly the notes that
// are not marked.

#include <gtest/gtest.h>

#include <mutex>

#include "agent/privacy_marker.hpp"
#include "providers/keychain.hpp"
#include "support/channel_log.hpp"
#include "support/fake_http.hpp"
#include "support/private_keyring.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;
using testing::FakeHttp;
using testing::ScopedEnv;

struct Spelling {
  const char* front_matter;
  bool marked;
};

const Spelling kSpellings[] = {
    {"ki-scan: false", true},
    {"ki-scan: false # private", true},
    {"ki-scan: FALSE   #private", true},
    {"ki-scan: \"false\" # quoted", true},
    {"ki-scan: 'False'", true},
    {"ki-scan: !!bool false", true},
    {"  ki-scan: false\n  title: Arzt", true},  // the whole mapping indented
    {"title: Arzt\nki-scan:\n  false", true},   // the value on the next line
    {"ki-scan: >\n  false\n", true},
    {"{title: Arzt, ki-scan: false}", true},
    {"? ki-scan\n: false", true},
    {"flag: &off false\nki-scan: *off", true},
    {"ki-scan: true\nki-scan: false", true},  // a repeated key: any false marks
    {"\"ki-scan\": false", true},
    {"ki-scan : false", true},
    // No YAML reader takes these; read line by line, any marker line counts.
    {"title: a: b\nki-scan: false # private", true},
    {"\tki-scan: false", true},
    {"meta:\n  ki-scan: false", false},  // inside another key's value
    {"note: |\n  ki-scan: false", false},
    {"# ki-scan: false", false},
    {"tags: [ki-scan: false]", false},
    {"ki-scan: no", false},
    {"ki-scan: 0", false},
    {"ki-scan: false.", false},
    {"ki-scan: \"false # no comment\"", false},
    {"ki-scan: [false]", false},
    {"ki-scan-x: false", false},
    {"Ki-Scan: false", false},
    {"", false},
    {"- ki-scan: false", false},
};

TEST(PrivacyMarker, SpellingsAsAYamlReaderTakesThem) {
  for (const auto& s : kSpellings) EXPECT_EQ(front_matter_marks_private(s.front_matter), s.marked) << s.front_matter;
}

std::string note_of(const Spelling& s, size_t n) {
  return "---\n" + std::string(s.front_matter) + "\n---\n# Notiz\nSECRET-" + std::to_string(n) + "\n";
}

class PrivacyMarkerAgent : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    testing::KeyringSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(keychain::store("anthropic", "sk-a"));
  }
  testing::VaultHarness h;
};

TEST_F(PrivacyMarkerAgent, TheCloudAgentReadsExactlyTheNotesThatAreNotMarked) {
  // The model asks for the note named in the question, then answers; its
  // second request carries the tool's result.
  FakeHttp cloud;
  std::vector<std::string> bodies;
  std::mutex mu;
  cloud.server().Post("/v1/messages", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
    }
    auto body = json::parse(req.body);
    const auto& last = body["messages"].back();
    json reply;
    if (last["role"] == "user" && last["content"].is_string()) {
      reply = {
          {"content",
           json::array({json{
               {"type", "tool_use"}, {"id", "t"}, {"name", "read_note"}, {"input", {{"path", last["content"]}}}}})},
          {"stop_reason", "tool_use"}};
    } else {
      reply = {{"content", json::array({json{{"type", "text"}, {"text", "Gelesen."}}})}, {"stop_reason", "end_turn"}};
    }
    res.set_content(reply.dump(), "application/json");
  });
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", cloud.base_url());
  for (size_t n = 0; n < std::size(kSpellings); ++n) {
    const std::string path = "Notes/n" + std::to_string(n) + ".md";
    testing::write_text(h.root / path, note_of(kSpellings[n], n));
    {
      std::lock_guard lock(mu);
      bodies.clear();
    }
    h.ok("ki_agent_message", json{{"provider", "anthropic"},
                                  {"model", "claude-x"},
                                  {"messages", json::array({json{{"role", "user"}, {"content", path}}})},
                                  {"onEvent", {{"__nbChannel", 3u}, {"load", "L"}}}});
    auto log = testing::ChannelLog::of(h.app);
    h.app.channel_texts.clear();
    ASSERT_EQ(log.messages.back()["type"], "done") << kSpellings[n].front_matter;
    std::lock_guard lock(mu);
    ASSERT_EQ(bodies.size(), 2u) << kSpellings[n].front_matter;
    const bool sent = bodies[1].find("SECRET-" + std::to_string(n) + "\\n") != std::string::npos;
    EXPECT_EQ(sent, !kSpellings[n].marked) << kSpellings[n].front_matter;
  }
}

}  // namespace
}  // namespace nimbra::ki
