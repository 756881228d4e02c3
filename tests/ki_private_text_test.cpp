// Text of a private note on every road off the machine, against fake services
// on 127.0.0.1 that record what reaches them: a conversation marked as
// holding such text is refused by the cloud models before anything is sent,
// and its mark lives in the stored chat; the local agent marks what its tools
// read of a sensitive project and then keeps its web tools off; archived
// projects, main notes in another letter case and file links are judged
// where the text really lies; an attachment is judged the same way.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/local_agent.hpp"
#include "agent/local_dispatch.hpp"
#include "agent/privacy.hpp"
#include "agent/vault_tools.hpp"
#include "commands/cc_route.hpp"
#include "providers/keychain.hpp"
#include "settings/vault_init.hpp"
#include "support/channel_log.hpp"
#include "support/private_keyring.hpp"
#include "support/scripted_completions.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::FakeHttp;
using testing::ScopedEnv;
using testing::write_text;

// Every secret note carries this marker; a body that holds it leaked one.
constexpr const char* kSecret = "SECRET-";

// A vault with the switch for sensitive projects on: a sensitive project
// with a note and a scan in it, reached as well through a file link; an
// archived sensitive project; one whose main note differs in letter case;
// and open notes.
struct SecretVault {
  explicit SecretVault(const fs::path& r) : root(r) {
    write_text(root / "01_Projekte/Privat/Health/Health.md", "---\nki-scan: false\n---\nSECRET-MAIN\n");
    write_text(root / "01_Projekte/Privat/Health/Notes/Doctor.md", "# Doctor\nSECRET-DOC Termin\n");
    write_text(root / "01_Projekte/Privat/Health/Befund.txt", "SECRET-SCAN\n");
    fs::create_directories(root / "03_Referenzen");
    fs::create_symlink("../01_Projekte/Privat/Health/Notes/Doctor.md", root / "03_Referenzen/link-doctor.md");
    write_text(root / "04_Archiv/Archiv_Projekte/Alt/Alt.md", "---\nki-scan: false\n---\n");
    write_text(root / "04_Archiv/Archiv_Projekte/Alt/Notes/Rest.md", "SECRET-ARCHIVE Termin\n");
    write_text(root / "01_Projekte/Privat/Lower/lower.md", "---\nki-scan: false\n---\n");
    write_text(root / "01_Projekte/Privat/Lower/Notes/x.md", "SECRET-LOWER Termin\n");
    write_text(root / "03_Referenzen/Offen.md", "Offen Termin\n");
    vault_init::VaultSettings settings;
    settings.ui.ki.exclude_sensitive = true;
    EXPECT_TRUE(vault_init::save_settings(root, settings));
  }
  static SensitiveRule rule() { return {true, "01_Projekte", "04_Archiv"}; }
  fs::path root;
  // The notes whose text or name no cloud model may see, as a model names them.
  static constexpr const char* kSecretNotes[] = {
      "01_Projekte/Privat/Health/Notes/Doctor.md",   "03_Referenzen/link-doctor.md",
      "04_Archiv/Archiv_Projekte/Alt/Notes/Rest.md", "01_Projekte/Privat/Lower/Notes/x.md",
      "01_Projekte/Privat/Health/Befund.txt",
  };
};

// Whether any of the tools' results said it holds private text.
bool read_or_search_marked(commands::VaultDispatch& tools) {
  return tools.call("search_notes", json{{"query", "termin"}}).private_text ||
         tools.call("list_notes", json::object()).private_text ||
         tools.call("read_note", json{{"path", "03_Referenzen/Offen.md"}}).private_text;
}

TEST(PrivateText, TheCloudAgentsToolsNeitherReadNorFindNorListIt) {
  testing::TempDir tmp;
  SecretVault v(tmp.path() / "vault");
  commands::VaultDispatch tools(v.root, SecretVault::rule());
  for (const char* note : SecretVault::kSecretNotes) {
    auto read = tools.call("read_note", json{{"path", note}});
    EXPECT_TRUE(read.is_error) << note << ": " << read.text;
    EXPECT_EQ(read.text.find(kSecret), std::string::npos) << note;
    EXPECT_TRUE(tools.is_private(v.root / note)) << note;
  }
  auto found = tools.call("search_notes", json{{"query", "termin"}});
  EXPECT_EQ(found.text, "03_Referenzen/Offen.md: Offen Termin");
  auto listed = tools.call("list_notes", json::object()).text;
  for (const char* hidden : {"Health", "Alt/", "Lower"}) EXPECT_EQ(listed.find(hidden), std::string::npos) << listed;
  EXPECT_FALSE(read_or_search_marked(tools));
}

TEST(PrivateText, TheCodingAgentIsDeniedTheProjectsWholeAndTheLinkIntoThem) {
  testing::TempDir tmp;
  SecretVault v(tmp.path() / "vault");
  auto denied = commands::private_note_paths(v.root, SecretVault::rule());
  ASSERT_TRUE(denied) << denied.error();
  std::sort(denied->begin(), denied->end());
  EXPECT_EQ(*denied, (std::vector<std::string>{"01_Projekte/Privat/Health/", "01_Projekte/Privat/Lower/",
                                               "03_Referenzen/link-doctor.md", "04_Archiv/Archiv_Projekte/Alt/"}));
}

// The events of a local agent run, and the run against a scripted engine.
struct LocalRun {
  std::vector<std::string> events;
  int marks = 0;
  std::expected<std::string, KiError> run(testing::ScriptedServer& engine, commands::LocalDispatch& tools) {
    local::AgentSinks sinks{[this](std::string_view t) { events.push_back("token " + std::string(t)); },
                            [](std::string_view) {},
                            [this](std::string_view n, std::string_view d) {
                              events.push_back("tool " + std::string(n) + " " + std::string(d));
                            },
                            [this](std::string_view n, std::string_view, std::string_view why) {
                              events.push_back("refused " + std::string(n) + ": " + std::string(why));
                            },
                            [this] { ++marks; }};
    CancelToken cancel;
    return local::run_agent(engine.port(), std::nullopt, {{"user", "Was steht beim Arzt?", {}}},
                            local::agent_tool_list(true), 512, false, tools, sinks, cancel);
  }
};

json tool_turn(const std::vector<json>& calls) {
  return testing::choice(json{{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}, "tool_calls");
}

TEST(PrivateText, TheLocalAgentMarksWhatItReadAndThenSearchesNothing) {
  testing::TempDir tmp;
  SecretVault v(tmp.path() / "vault");
  FakeHttp search;
  search.answer("GET", "/html/", 200, {"<html><body></body></html>"}, FakeHttp::End::Complete,
                std::chrono::milliseconds(0), "text/html");
  ScopedEnv base("NIMBRA_WEB_SEARCH_BASE_URL", search.base_url() + "/");
  const std::string page = search.base_url() + "/html/?q=SECRET-DOC";

  struct Case {
    const char* name;
    const char* read;    // the note the model reads first
    bool holds_private;  // the conversation came marked
    bool marked;         // the run marks the conversation
  };
  const Case cases[] = {
      {"a sensitive note", "01_Projekte/Privat/Health/Notes/Doctor.md", false, true},
      {"a file link to it", "03_Referenzen/link-doctor.md", false, true},
      {"an archived project's note", "04_Archiv/Archiv_Projekte/Alt/Notes/Rest.md", false, true},
      {"a conversation marked before", "03_Referenzen/Offen.md", true, false},
  };
  for (const auto& c : cases) {
    testing::ScriptedServer engine(
        {{200, tool_turn({testing::call("r", "read_note", json{{"path", c.read}}.dump())}).dump()},
         {200, tool_turn({testing::call("s", "search_web", R"({"query":"# Doctor\nSECRET-DOC Termin"})"),
                          testing::call("w", "read_webpage", json{{"url", page}}.dump())})
                   .dump()},
         {200, testing::choice(json{{"role", "assistant"}, {"content", "Fertig."}}).dump()}});
    CancelToken cancel;
    commands::LocalDispatch tools(v.root, true, cancel, SecretVault::rule(), c.holds_private);
    LocalRun run;
    auto answer = run.run(engine, tools);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_EQ(run.marks, c.marked ? 1 : 0) << c.name;
    // Read locally, and nothing of it sent to the search host.
    auto bodies = engine.bodies();
    ASSERT_EQ(bodies.size(), 3u) << c.name;
    const auto& wire = bodies[2]["messages"];
    EXPECT_EQ(wire[wire.size() - 2]["content"], std::string("FEHLER: ") + commands::kWebPrivate) << c.name;
    EXPECT_EQ(wire.back()["content"], std::string("FEHLER: ") + commands::kWebPrivate) << c.name;
    EXPECT_TRUE(search.requests().empty()) << c.name;
  }

  // A conversation without private text searches as before.
  testing::ScriptedServer engine(
      {{200, tool_turn({testing::call("r", "read_note", R"({"path":"03_Referenzen/Offen.md"})")}).dump()},
       {200, tool_turn({testing::call("s", "search_web", R"({"query":"Offen"})")}).dump()},
       {200, testing::choice(json{{"role", "assistant"}, {"content", "Fertig."}}).dump()}});
  CancelToken cancel;
  commands::LocalDispatch tools(v.root, true, cancel, SecretVault::rule());
  LocalRun run;
  ASSERT_TRUE(run.run(engine, tools));
  EXPECT_EQ(run.marks, 0);
  ASSERT_EQ(search.requests().size(), 1u);
  EXPECT_EQ(search.requests()[0].path, "/html/");
}

TEST(PrivateText, LocalToolsMarkListsAndHitsOfSensitiveProjects) {
  testing::TempDir tmp;
  SecretVault v(tmp.path() / "vault");
  commands::VaultDispatch tools(v.root, SecretVault::rule(), commands::VaultDispatch::Sensitive::Mark);
  auto found = tools.call("search_notes", json{{"query", "termin"}});
  EXPECT_TRUE(found.private_text);
  EXPECT_NE(found.text.find("Doctor.md"), std::string::npos);
  EXPECT_TRUE(tools.call("list_notes", json::object()).private_text);
  auto open = tools.call("read_note", json{{"path", "03_Referenzen/Offen.md"}});
  EXPECT_FALSE(open.private_text);
  EXPECT_EQ(open.text, "Offen Termin\n");
  // A note marked private itself stays unread by every model.
  write_text(v.root / "Tagebuch.md", "---\nki-scan: false\n---\nSECRET-DIARY\n");
  EXPECT_TRUE(tools.call("read_note", json{{"path", "Tagebuch.md"}}).is_error);
  // Without the switch nothing of the projects is private text.
  commands::VaultDispatch off(v.root, SensitiveRule{false, "01_Projekte", "04_Archiv"},
                              commands::VaultDispatch::Sensitive::Mark);
  EXPECT_FALSE(off.call("read_note", json{{"path", "03_Referenzen/link-doctor.md"}}).private_text);
}

std::string anthropic_answer(const std::string& text) {
  return "event: content_block_delta\ndata: " +
         json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
             .dump() +
         "\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

std::string openai_answer(const std::string& text) {
  return "data: " + json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump() +
         "\n\ndata: [DONE]\n\n";
}

class PrivateConversation : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    testing::KeyringSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(keychain::store("openai", "sk-o"));
    ASSERT_TRUE(keychain::store("anthropic", "sk-a"));
  }
  testing::VaultHarness h;

  // The conversation after a local agent quoted the sensitive note.
  static json args(const std::string& provider, std::optional<bool> holds_private) {
    json a{{"provider", provider},
           {"model", "m"},
           {"messages", json::array({json{{"role", "user"}, {"content", "Was steht beim Arzt?"}},
                                     json{{"role", "assistant"}, {"content", "SECRET-DOC Termin am Montag"}},
                                     json{{"role", "user"}, {"content", "Und weiter?"}}})},
           {"onEvent", {{"__nbChannel", 7u}, {"load", "L"}}}};
    if (holds_private) a["private"] = *holds_private;
    return a;
  }
  std::vector<json> events() {
    auto log = testing::ChannelLog::of(h.app);
    h.app.channel_texts.clear();
    return log.messages;
  }
};

TEST_F(PrivateConversation, NoCloudModelGetsAMarkedConversationByAnyCommand) {
  FakeHttp anthropic;
  anthropic.answer("POST", "/v1/messages", 200, {anthropic_answer("Ja")});
  FakeHttp openai;
  openai.answer("POST", "/v1/chat/completions", 200, {openai_answer("Ja")});
  ScopedEnv a("NIMBRA_ANTHROPIC_BASE_URL", anthropic.base_url());
  ScopedEnv o("NIMBRA_OPENAI_BASE_URL", openai.base_url());

  const std::pair<const char*, const char*> roads[] = {
      {"ki_send_message", "anthropic"}, {"ki_send_message", "openai"}, {"ki_agent_message", "anthropic"}};
  for (const auto& [command, provider] : roads) {
    h.ok(command, args(provider, true));
    auto log = events();
    ASSERT_EQ(log.size(), 1u) << command << " " << provider;
    EXPECT_EQ(
        log[0].dump(),
        json({{"type", "error"}, {"code", "privacy_blocked"}, {"message", commands::kConversationPrivate}}).dump());
  }
  EXPECT_TRUE(anthropic.requests().empty());
  EXPECT_TRUE(openai.requests().empty());

  // The same conversation unmarked reaches the fakes: they are the ones the
  // refused requests would have gone to.
  h.ok("ki_send_message", args("anthropic", std::nullopt));
  h.ok("ki_send_message", args("openai", false));
  EXPECT_EQ(events().back()["type"], "done");
  EXPECT_EQ(anthropic.requests().size(), 1u);
  EXPECT_EQ(openai.requests().size(), 1u);
}

TEST(PrivateChat, TheMarkIsStoredWithTheChatAndNoSaveDropsIt) {
  testing::VaultHarness h;
  json chat{{"id", "chat-1"},
            {"title", "Arzt"},
            {"createdAt", "2026-01-01T00:00:00Z"},
            {"updatedAt", "2026-01-01T00:00:00Z"},
            {"private", true},
            {"turns", json::array({json{{"role", "user"}, {"content", "Was steht beim Arzt?"}}})}};
  h.ok("ki_chat_save", json{{"chat", chat}});
  EXPECT_NE(testing::read_text(h.root / ".nimbra/ki-chats/chat-1.md").find("\nprivate: true\n"), std::string::npos);
  EXPECT_EQ(h.ok("ki_chat_read", json{{"id", "chat-1"}})["private"], true);
  // A later save that leaves the mark out, or clears it, keeps it.
  for (json later : {json(false), json()}) {
    json again = chat;
    if (later.is_null()) again.erase("private");
    else again["private"] = later;
    again["turns"].push_back(json{{"role", "assistant"}, {"content", "SECRET-DOC"}});
    h.ok("ki_chat_save", json{{"chat", again}});
    EXPECT_EQ(h.ok("ki_chat_read", json{{"id", "chat-1"}})["private"], true);
  }
  // A chat never marked reads unmarked.
  chat["id"] = "chat-2";
  chat.erase("private");
  h.ok("ki_chat_save", json{{"chat", chat}});
  EXPECT_FALSE(h.ok("ki_chat_read", json{{"id", "chat-2"}}).contains("private"));
  EXPECT_EQ(testing::read_text(h.root / ".nimbra/ki-chats/chat-2.md").find("private"), std::string::npos);
}

TEST(PrivateText, AnAttachmentIsJudgedWhereItReallyLies) {
  testing::VaultHarness h;
  SecretVault v(h.root);
  testing::TempDir outside;
  write_text(outside.path() / "Brief.md", "---\nki-scan: false\n---\n");
  write_text(outside.path() / "Offen.txt", "offen\n");
  fs::create_symlink(h.root / "01_Projekte/Privat/Health/Befund.txt", outside.path() / "Befund-Link.txt");
  write_text(h.root / "Tagebuch.md", "---\nki-scan: false\n---\n");
  const std::pair<fs::path, bool> cases[] = {
      {h.root / "01_Projekte/Privat/Health/Befund.txt", true},
      {h.root / "03_Referenzen/link-doctor.md", true},
      {h.root / "04_Archiv/Archiv_Projekte/Alt/Notes/Rest.md", true},
      {h.root / "Tagebuch.md", true},
      {outside.path() / "Befund-Link.txt", true},
      {h.root / "03_Referenzen/Offen.md", false},
      // Outside the vault no note is judged: the user picked the file itself.
      {outside.path() / "Brief.md", false},
      {outside.path() / "Offen.txt", false},
  };
  for (const auto& [path, priv] : cases) {
    h.state.handed_over().add(path);
    EXPECT_EQ(h.ok("ki_attachment_private", json{{"path", path.string()}}), priv) << path;
  }
  EXPECT_NE(h.error("ki_attachment_private", json{{"path", (h.root / "Tagebuch.md").string() + "x"}})
                .find("not chosen by the user"),
            std::string::npos);
}

}  // namespace
}  // namespace nimbra::ki
