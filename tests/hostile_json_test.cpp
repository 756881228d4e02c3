// JSON nested far deeper than any record, given to every reader of text from
// outside the program: the program's files in the vault and its data folder,
// the services' replies and the children's output. Each reader refuses it (or
// reads its defaults) and the program lives on; the vault's own files are
// also read through a real opening of the vault, twice.

#include <gtest/gtest.h>

#include <functional>

#include "agent/agent.hpp"
#include "agent/ki_dictionary.hpp"
#include "app/app_settings.hpp"
#include "backgrounds/background_store.hpp"
#include "backgrounds/unsplash_records.hpp"
#include "local_engine/local_sources.hpp"
#include "local_engine/local_store.hpp"
#include "local_engine/local_stream.hpp"
#include "metadata/meta_file.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_vault/op_recovery.hpp"
#include "providers/ondevice.hpp"
#include "providers/stream_parsers.hpp"
#include "reminders/reminders_bridge.hpp"
#include "reminders/reminders_shadow.hpp"
#include "settings/settings_reader.hpp"
#include "support/fake_http.hpp"
#include "support/log_capture.hpp"
#include "support/tree_snapshot.hpp"
#include "support/vault_harness.hpp"
#include "tasks/today_marker.hpp"
#include "updater/manifest.hpp"
#include "vault_ops/trash_entries.hpp"

namespace nimbra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Far beyond the 128 levels named in kTooDeep. With both brackets counted, 100,000 levels give a
// text of 200,015 bytes, so it is the depth that is extreme here and not the size.
constexpr size_t kLevels = 100'000;

// `{"x": [[[…]]], "y": 1}` with `levels` arrays, about two bytes a level.
std::string deep(size_t levels = kLevels) {
  std::string s = R"({"x": )";
  // Opening and closing brackets balance, so the text is well-formed JSON. A reader that refuses
  // it does so for its depth and not for a syntax error.
  s.append(levels, '[');
  s.append(levels, ']');
  s += R"(, "y": 1})";
  return s;
}

// Some rows compare the whole message with this text, others only look for it inside a longer one,
// so a change of wording in the parser shows up in many rows at once.
const std::string kTooDeep = "nested deeper than 128 levels";

// For readers whose message may carry words of their own around the parser's reason.
bool says_too_deep(std::string_view why) { return why.find(kTooDeep) != std::string_view::npos; }

// Each row hands the same text to one reader. An ASSERT that fails inside a row's lambda returns
// from that lambda only, so the remaining rows still run. A stack overflow in a reader would end
// the whole test program instead of failing one row.
TEST(HostileJson, EveryReaderRefusesTextNestedTooDeep) {
  const std::string text = deep();
  TempDir tmp;
  struct Row {
    const char* reader;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"strict_json, ordered",
       [&] {
         auto r = nb_core::strict_json::parse_strict(text);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), kTooDeep);
       }},
      {"strict_json, unordered",
       [&] {
         // With the check for repeated keys switched off the depth limit must still hold, and for
         // the unordered json type as well.
         auto r = nb_core::strict_json::parse_as<nlohmann::json>(text, {.refuse_repeats = false});
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), kTooDeep);
       }},
      {"metadata files",
       [&] {
         auto r = meta_file::parse_object(text);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message(), kTooDeep);
       }},
      {"application settings",
       [&] {
         auto r = app_settings::parse(text);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message(), kTooDeep);
       }},
      {"vault settings", [&] { EXPECT_FALSE(settings_reader::parse(text)); }},
      {"trash entry",
       [&] {
         auto r = trash::meta_from_text(text);
         ASSERT_FALSE(r);
         EXPECT_TRUE(says_too_deep(r.error().message())) << r.error().message();
       }},
      {"update manifest", [&] { EXPECT_FALSE(updater::parse_manifest(text, updater::platform_key())); }},
      {"engine sources",
       [&] {
         auto r = ki::local_engine::parse_sources(text);
         ASSERT_FALSE(r);
         EXPECT_TRUE(says_too_deep(r.error().message())) << r.error().message();
       }},
      {"engine meta",
       [&] {
         // This reader takes a folder, so the text has to lie on disk first. It reports no error:
         // the refusal shows as a result without an engine tag.
         write_text(tmp.path() / "local-ai" / "meta.json", text);
         EXPECT_FALSE(ki::local_engine::read_meta(tmp.path() / "local-ai").engine_tag);
       }},
      {"local engine reasoning line", [&] { EXPECT_FALSE(ki::local::parse_sse_reasoning("data: " + text)); }},
      {"local engine tool arguments",
       [&] {
         // The reply itself is shallow and parses normally. The deep text goes in as the string
         // value of "arguments", so the limit is met only when that string is parsed in turn. The
         // turn and its tool call survive, with an empty object as input.
         json reply = json::parse(R"({"choices":[{"message":{"content":"","tool_calls":[
           {"id":"c1","function":{"name":"read_note","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})");
         reply["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"] = text;
         auto turn = ki::local::parse_openai_turn(reply);
         ASSERT_TRUE(turn);
         ASSERT_EQ(turn->tool_uses.size(), 1u);
         EXPECT_EQ(turn->tool_uses[0].input, json::object());
       }},
      {"stream lines",
       [&] {
         // Both parsers are called through one pointer type and must give the same message, the
         // parser's reason behind "parse error: ".
         for (auto* parse : {&ki::anthropic::parse_sse_line, &ki::openai::parse_sse_line}) {
           auto r = parse("data: " + text);
           ASSERT_FALSE(r);
           EXPECT_EQ(r.error().message(), "parse error: " + kTooDeep);
         }
         // These lines are bare JSON, so the text goes in without the "data: " prefix.
         EXPECT_FALSE(ki::ollama::parse_ndjson_line(text));
       }},
      {"on-device bridge",
       [&] {
         auto r = ki::apple::parse_bridge_result(text);
         ASSERT_FALSE(r);
         EXPECT_TRUE(says_too_deep(r.error())) << r.error();
       }},
      {"photo search reply",
       [&] {
         auto r = unsplash::search_results_from_text(text);
         ASSERT_FALSE(r);
         EXPECT_TRUE(says_too_deep(r.error())) << r.error();
       }},
      {"background credits", [&] { EXPECT_FALSE(backgrounds::meta_from_text(text)); }},
      {"reminders bridge", [&] { EXPECT_FALSE(reminders_bridge::read_reminders("[" + text + "]")); }},
      {"reminders baselines", [&] { EXPECT_FALSE(reminders_shadow::shadow_from_text(text)); }},
  };
  for (const auto& row : rows) {
    // Names the reader in a failure message, since the checks themselves look much alike.
    SCOPED_TRACE(row.reader);
    row.check();
  }
}

// Covers the way over HTTP: a local server sends the body with status 200 and as a complete
// answer, so the error can only come from parsing it.
TEST(HostileJson, AnAgentReplyNestedDeepInAToolInputIsAParseError) {
  // 60,000 levels inside a tool call's input, as a hostile service sends it.
  std::string input(60'000, '[');
  input.append(60'000, ']');
  // The brackets of the input and the envelope around it are closed properly, which leaves the
  // depth as the one reason to refuse the reply.
  const std::string body = R"({"type":"message","content":[{"type":"tool_use","id":"t1","name":"read_note","input":)" +
                           input + R"(}],"stop_reason":"tool_use"})";
  FakeHttp api;
  api.answer("POST", "/v1/messages", 200, {body}, FakeHttp::End::Complete, {}, "application/json");
  ki::http_client::Request req{"POST", api.base_url() + "/v1/messages", {}, "{}"};
  ki::CancelToken cancel;
  auto r = ki::agent::exchange(req, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "parse error: " + kTooDeep);
}

// The program's own files in the vault, each holding deep JSON.
const char* const kVaultFiles[] = {
    ".nimbra/runtime_state.json",
    ".nimbra/trash/20200101T000000-old.md/.meta.json",
    ".nimbra/task_order.json",
    ".nimbra/context_metadata.json",
    ".nimbra/area_metadata.json",
    ".nimbra/settings.json",
    ".nimbra/ki-dictionary.json",
    ".nimbra/backgrounds/spalten.meta.json",
    ".nimbra/backups/20200101T000000-move/_manifest.json",
};

// The readers are reached here through the commands, with all the deep files in place at once. The
// second round opens the vault as the first one left it, including whatever was repaired or
// written in between.
TEST(HostileJson, AVaultOfDeepFilesOpensTwiceAndReadsItsDefaults) {
  VaultHarness h;
  // The harness starts with a vault open. It is closed before the files are planted, so that the
  // first round meets them while opening.
  h.state.close_vault();
  const std::string text = deep();
  for (const char* rel : kVaultFiles) write_text(h.root / rel, text);
  // The trashed note lies beside its unreadable .meta.json, so the entry has content and only its
  // record is bad.
  write_text(h.root / ".nimbra/trash/20200101T000000-old.md/old.md", "old\n");
  write_text(h.root / "00_Inbox.md", "- [ ] a task\n");
  // Set up before the loop, so that it also catches what is logged during the openings, in both
  // rounds.
  LogCapture logs({"nimbra::today_marker", "nimbra::trash", "nimbra::task_order"});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    h.state.handed_over().add(h.root.string());
    auto opened = h.call("open_vault", {{"path", h.root.string()}});
    ASSERT_TRUE(opened) << opened.error().dump();
    // The first scan, after which the nightly catch-up reads runtime_state.json.
    EXPECT_TRUE(h.call("scan_vault"));
    // Every reader answers, with its defaults.
    EXPECT_EQ(h.ok("get_task_order"), json::parse(R"({"version":1,"lists":{}})"));
    // For these commands only success is asserted, not what they return.
    EXPECT_TRUE(h.call("list_trash"));
    EXPECT_TRUE(h.call("get_context_metadata"));
    EXPECT_TRUE(h.call("get_area_metadata"));
    EXPECT_TRUE(h.call("ki_dictionary_words"));
    EXPECT_TRUE(h.call("list_incomplete_operations"));
    // The exception among these commands: the credits of a background have no defaults here, so
    // the call has to fail.
    EXPECT_FALSE(h.call("read_background_meta", {{"board", "spalten"}}));
    // Without this the second round would start with the vault still open.
    h.state.close_vault();
  }
  // The first three checks tie a warning to its file. The last one shows that the depth was given
  // as a reason at least once.
  EXPECT_FALSE(logs.matching("runtime_state.json malformed").empty());
  EXPECT_FALSE(logs.matching("trash meta unreadable").empty());
  EXPECT_FALSE(logs.matching("task_order.json malformed").empty());
  EXPECT_FALSE(logs.matching(kTooDeep).empty());
  // The settings were copied aside before their repair.
  bool kept = false;
  // Accepts any sibling whose name begins with settings.json, other than the file itself, if it
  // holds the deep text byte for byte. The name is tested before the content, so folders such as
  // trash are not read as files.
  for (const auto& e : fs::directory_iterator(h.root / ".nimbra"))
    kept = kept || (e.path().filename().string().starts_with("settings.json") && read_text(e.path()) == text &&
                    e.path().filename() != "settings.json");
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace nimbra::testing
