// The daily count of requests to cloud models: the counter on its own, with a
// clock of the test's, and the two assistant commands against fake services
// that count what reaches them.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "agent/daily_limit.hpp"
#include "providers/keychain.hpp"
#include "settings/vault_init.hpp"
#include "support/channel_log.hpp"
#include "support/fake_http.hpp"
#include "support/private_keyring.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::FakeHttp;
using testing::ScopedEnv;
using Clock = std::chrono::system_clock;

// A local wall-clock time, whatever the test machine's time zone.
Clock::time_point local_time(int year, int month, int day, int hour, int minute) {
  // The braces set every field to zero, also the seconds, which no caller passes.
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, so March 2026 is stored as 126 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value lets mktime find out whether summer time applies on that date. A fixed 0
  // would shift summer dates by an hour where it does.
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

// A counter on a folder of the test's and a clock the test moves.
struct Counter {
  // The folder and the clock stand before the counter because its callbacks read them, and members
  // are set up in the order of their declaration.
  testing::TempDir dir;
  // Atomic because the counter may ask for the time from several threads at once, as it does in
  // the race below. It holds the clock's ticks as a plain number.
  std::atomic<Clock::rep> now{local_time(2026, 3, 14, 12, 0).time_since_epoch().count()};
  // Both callbacks hold `this`, so the struct must stay where it was built; the atomic member
  // already rules out copying and moving it.
  DailyCounter counter{[this]() -> nb_core::Result<fs::path> { return dir.path(); },
                       [this] { return Clock::time_point(Clock::duration(now.load())); }};

  void set(Clock::time_point t) { now = t.time_since_epoch().count(); }
  fs::path file() const { return dir.path() / kDailyCountFile; }
  // How many of `n` requests got through.
  int take(int n, uint32_t limit) {
    int passed = 0;
    for (int i = 0; i < n; ++i) passed += counter.reserve(limit).has_value();
    return passed;
  }
};

TEST(DailyCounter, LimitsAndTheStoredCount) {
  struct Case {
    uint32_t limit;
    int requests;
    int passed;
  };
  // A limit of 0 means no limit: all 40 requests pass and all 40 are counted. With a limit of 2
  // the third request is refused and the stored count stays at 2, so only requests that passed are
  // in the file.
  const Case cases[] = {{2, 3, 2}, {1, 2, 1}, {0, 40, 40}, {5, 5, 5}};
  for (const auto& c : cases) {
    Counter k;
    EXPECT_EQ(k.take(c.requests, c.limit), c.passed) << c.limit;
    EXPECT_EQ(testing::read_text(k.file()), json({{"day", "2026-03-14"}, {"count", c.passed}}).dump()) << c.limit;
    // The file can be read and written by its owner and by nobody else.
    EXPECT_EQ(fs::status(k.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  Counter k;
  k.take(2, 2);
  auto refused = k.counter.reserve(2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), "daily_limit");
  EXPECT_EQ(refused.error().message(), "daily limit of 2 cloud requests reached");
  // Raising the limit later that day frees the difference; requests without a
  // limit were counted all the same.
  EXPECT_EQ(k.take(3, 4), 2);
  EXPECT_EQ(k.take(2, 0), 2);
  // The count is now 6: two requests under the limit of 2, two more under 4 and two without a
  // limit. A limit of 6 is therefore already used up.
  EXPECT_FALSE(k.counter.reserve(6));
}

TEST(DailyCounter, TheDayRollsAtLocalMidnight) {
  Counter k;
  k.set(local_time(2026, 3, 14, 23, 59));
  EXPECT_EQ(k.take(2, 1), 1);
  k.set(local_time(2026, 3, 15, 0, 0));
  // One minute later the date has changed, so the place used before midnight no longer matters.
  EXPECT_EQ(k.take(2, 1), 1);
  EXPECT_EQ(testing::read_text(k.file()), R"({"day":"2026-03-15","count":1})");
  // A clock set back finds the stored day in its future: a day of its own.
  k.set(local_time(2026, 3, 14, 23, 0));
  // The file holds one day only. The request made on the 14th was forgotten when the 15th was
  // written, so the 14th starts from zero again.
  EXPECT_EQ(k.take(1, 1), 1);
  // Half past midnight tells local time from UTC: in a zone an hour or more ahead of UTC, the UTC
  // date would still be the first of January. Month and day are padded to two digits.
  EXPECT_EQ(local_day(local_time(2026, 1, 2, 0, 30)), "2026-01-02");
}

TEST(DailyCounter, ConcurrentRequestsNeverShareTheLastPlace) {
  for (int round = 0; round < 20; ++round) {
    Counter k;
    // Four of the five places are taken, so exactly one is left for the sixteen threads.
    k.take(4, 5);
    std::atomic<int> passed{0};
    // The threads wait on this flag until all of them have been started. Without it the early ones
    // could finish before the late ones exist, and there would be little of a race.
    std::atomic<bool> go{false};
    std::vector<std::thread> racers;
    for (int i = 0; i < 16; ++i)
      racers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        passed += k.counter.reserve(5).has_value();
      });
    go = true;
    for (auto& t : racers) t.join();
    EXPECT_EQ(passed, 1);
    // The stored count must be 5 as well: a lost update or a refused request that was counted
    // would show here.
    EXPECT_EQ(testing::read_text(k.file()), R"({"day":"2026-03-14","count":5})");
  }
}

TEST(DailyCounter, AFileThatIsNoCountOfTodayCountsAsZeroAndIsWrittenAnew) {
  // Apart from the first two and the array, the contents look like a count but have a wrong type,
  // a number out of range, a missing day, a broken byte, too much text or yesterday's date. Most
  // carry a 9, far above the limit of 1, so a file taken at its word would refuse both requests.
  const std::string cases[] = {
      "nonsense",
      "",
      R"({"day":"2026-03-14","count":"9"})",
      R"({"day":"2026-03-14","count":-3})",
      R"({"day":"2026-03-14","count":1.5})",
      R"({"day":"2026-03-14","count":99999999999})",
      R"({"day":20260314,"count":9})",
      R"({"count":9})",
      R"([1,2])",
      "{\"day\":\"2026-03-14\",\"count\":9,\"x\":\"\xff\"}",
      R"({"day":"2026-03-14","count":9,"pad":")" + std::string(400, 'x') + "\"}",
      R"({"day":"2026-03-13","count":9})",
  };
  for (const auto& text : cases) {
    Counter k;
    testing::write_text(k.file(), text);
    EXPECT_EQ(k.take(2, 1), 1) << text;
    EXPECT_EQ(testing::read_text(k.file()), R"({"day":"2026-03-14","count":1})") << text;
  }
  // A count of today is kept, also one above the limit.
  Counter k;
  testing::write_text(k.file(), R"({"day":"2026-03-14","count":7})");
  // Seven of seven places are used, so nothing passes. With the limit at 8 just one more does.
  EXPECT_EQ(k.take(1, 7), 0);
  EXPECT_EQ(k.take(1, 8), 1);
}

TEST(DailyCounter, AFolderThatCannotBeWrittenKeepsTheCountInMemory) {
  Counter k;
  fs::create_directories(k.file());  // the file's name taken by a folder
  // A count that cannot be stored neither blocks the requests nor lifts the limit: two of three
  // pass, as they would with a working file.
  EXPECT_EQ(k.take(3, 2), 2);
  // Here even the folder is unknown, since the callback itself fails. The first request passes and
  // the second is refused, so the count held in memory is enough.
  DailyCounter nowhere([]() -> nb_core::Result<fs::path> { return nb_core::fail("no home"); },
                       [] { return Clock::now(); });
  EXPECT_TRUE(nowhere.reserve(1));
  EXPECT_FALSE(nowhere.reserve(1));
}

json request_args(const std::string& provider, const std::string& model) {
  return json{{"provider", provider},
              {"model", model},
              {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
              {"onEvent", {{"__nbChannel", 3u}, {"load", "L"}}}};
}

// Two server-sent events, each closed by a blank line: one with the whole text as a delta, then
// the mark that ends the stream.
std::string openai_stream(const std::string& text) {
  return "data: " + json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump() +
         "\n\ndata: [DONE]\n\n";
}

std::string ollama_line(const std::string& content, bool done) {
  return json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}.dump() + "\n";
}

constexpr const char* kLimitError =
    R"({"type":"error","code":"daily_limit","message":"daily limit of 2 cloud requests reached"})";

// Writes the limit into the vault's settings. The tests call it between requests without reopening
// the vault, so a new limit applies from the next request on.
void set_limit(const fs::path& root, uint32_t limit) {
  vault_init::VaultSettings settings;
  settings.ui.ki.requests_per_day = limit;
  ASSERT_TRUE(vault_init::save_settings(root, settings));
}

// The last event a request sent, the log then cleared.
std::string last_event(testing::VaultHarness& h) {
  auto log = testing::ChannelLog::of(h.app);
  // Cleared so that the next call sees only the events of its own request. An empty text comes
  // back when nothing was sent, which equals none of the expected events.
  h.app.channel_texts.clear();
  return log.texts.empty() ? std::string() : log.texts.back();
}

// The cloud providers need a stored key before they send anything, so this fixture puts one into
// the keyring for each of the two used here.
class DailyLimitCommands : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    testing::KeyringSuite::SetUp();
    // A skip in the base class leaves only that function. Without this line the keys would still
    // be stored, although the suite is to be skipped.
    if (IsSkipped()) return;
    ASSERT_TRUE(keychain::store("openai", "sk-o"));
    ASSERT_TRUE(keychain::store("anthropic", "sk-a"));
  }
  testing::VaultHarness h;
};

TEST_F(DailyLimitCommands, TheThirdCloudRequestIsRefusedBeforeItLeaves) {
  set_limit(h.root, 2);
  FakeHttp cloud;
  cloud.answer("POST", "/v1/chat/completions", 200, {openai_stream("Ja")});
  FakeHttp local;
  local.answer("POST", "/api/chat", 200, {ollama_line("Lokal", false), ollama_line("", true)});
  ScopedEnv o("NIMBRA_OPENAI_BASE_URL", cloud.base_url());
  ScopedEnv l("OLLAMA_HOST", local.address());

  // The first two requests use up the limit and end normally.
  for (int i = 0; i < 2; ++i) {
    h.ok("ki_send_message", request_args("openai", "gpt-5"));
    EXPECT_EQ(last_event(h), R"({"type":"done","text":"Ja"})");
  }
  h.ok("ki_send_message", request_args("openai", "gpt-5"));
  EXPECT_EQ(last_event(h), kLimitError);
  // Counted at the service: the third request was refused before it was sent, not after.
  EXPECT_EQ(cloud.requests().size(), 2u);

  // A local model is neither counted nor held back.
  for (int i = 0; i < 3; ++i) {
    h.ok("ki_send_message", request_args("ollama", "llama3"));
    EXPECT_EQ(last_event(h), R"({"type":"done","text":"Lokal"})");
  }
  EXPECT_EQ(cloud.requests().size(), 2u);
  EXPECT_EQ(local.requests().size(), 3u);
  // The count is still 2 after six requests: neither the refused one nor the three local ones were
  // added.
  auto stored = json::parse(testing::read_text(h.data_home / "com.harrowfen.Nimbra-Prod" / kDailyCountFile));
  EXPECT_EQ(stored["count"], 2);

  // No limit: the same requests go through.
  set_limit(h.root, 0);
  h.ok("ki_send_message", request_args("openai", "gpt-5"));
  EXPECT_EQ(last_event(h), R"({"type":"done","text":"Ja"})");
}

TEST_F(DailyLimitCommands, AConnectionCheckThatIsBilledCountsAndIsRefusedAtTheLimit) {
  set_limit(h.root, 2);
  FakeHttp anthropic;
  // Both providers draw on the same daily count, so one check of each fills a limit of 2.
  anthropic.reply("POST", "/v1/messages", 200, "{}");
  FakeHttp openai;
  openai.reply("POST", "/v1/chat/completions", 200, "{}");
  ScopedEnv a("NIMBRA_ANTHROPIC_BASE_URL", anthropic.base_url());
  ScopedEnv o("NIMBRA_OPENAI_BASE_URL", openai.base_url());
  const auto check = [&](const char* provider) {
    return h.call("ki_check_connection", {{"provider", provider}, {"model", "m"}});
  };
  EXPECT_TRUE(check("anthropic"));
  EXPECT_TRUE(check("openai"));
  const auto count = [&] {
    return json::parse(testing::read_text(h.data_home / "com.harrowfen.Nimbra-Prod" / kDailyCountFile))["count"];
  };
  EXPECT_EQ(count(), 2);
  // At the limit nothing is sent, and the page is told why.
  for (const char* provider : {"anthropic", "openai"}) {
    // A check has no channel. The refusal is the command's own error, with the same code and
    // message that a chat gets as an event.
    auto refused = check(provider);
    ASSERT_FALSE(refused) << provider;
    EXPECT_EQ(refused.error().dump(), R"({"code":"daily_limit","message":"daily limit of 2 cloud requests reached"})");
  }
  EXPECT_EQ(anthropic.requests().size(), 1u);
  EXPECT_EQ(openai.requests().size(), 1u);
  EXPECT_EQ(count(), 2);
  // A probe that bills nothing is no request of the day.
  FakeHttp ollama;
  ollama.reply("GET", "/api/tags", 200, R"({"models":[]})");
  ScopedEnv l("OLLAMA_HOST", ollama.address());
  // Passes although the limit is reached, and the count stays at 2 afterwards.
  EXPECT_TRUE(check("ollama"));
  EXPECT_EQ(ollama.requests().size(), 1u);
  EXPECT_EQ(count(), 2);
}

TEST_F(DailyLimitCommands, EveryModelRequestOfTheAgentCounts) {
  set_limit(h.root, 2);
  FakeHttp cloud;
  // The model asks for the date, then answers.
  const json tool_turn{
      {"content", json::array({json{
                      {"type", "tool_use"}, {"id", "t1"}, {"name", "current_datetime"}, {"input", json::object()}}})},
      {"stop_reason", "tool_use"}};
  // The only reply set up here is one that asks for a tool, so each turn calls for another and the
  // limit is what ends the run.
  cloud.reply("POST", "/v1/messages", 200, tool_turn.dump());
  ScopedEnv a("NIMBRA_ANTHROPIC_BASE_URL", cloud.base_url());

  // Two turns fit, the third is refused within the same message.
  h.ok("ki_agent_message", request_args("anthropic", "claude-x"));
  auto log = testing::ChannelLog::of(h.app);
  EXPECT_EQ(log.texts.back(), kLimitError);
  // The end mark still follows the error event, with all the messages before it counted.
  EXPECT_EQ(log.end, log.texts.size());
  EXPECT_EQ(cloud.requests().size(), 2u);
  h.app.channel_texts.clear();
  // A new message does not start a new count: it is refused at its first turn and the service
  // still has two requests.
  h.ok("ki_agent_message", request_args("anthropic", "claude-x"));
  EXPECT_EQ(last_event(h), kLimitError);
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(DailyLimitClaudeCode, EachRunOfTheProgramIsOneRequest) {
  testing::VaultHarness h;
  set_limit(h.root, 2);
  testing::TempDir home;
  // HOME points to an empty folder, so the program found under .local/bin is the script written
  // below and not one installed on the test machine.
  ScopedEnv hm("HOME", home.path().string());
  ScopedEnv sh("SHELL", "/bin/false");
  const fs::path runs = home.path() / "runs";
  // The script adds a line to this file each time it runs, which gives a count of the runs that
  // does not depend on the counter under test.
  ScopedEnv rec("FAKE_CLAUDE_RUNS", runs.string());
  const fs::path program = home.path() / ".local/bin/claude";
  testing::write_text(program, R"(#!/bin/sh
echo run >> "$FAKE_CLAUDE_RUNS"
echo '{"type":"result","is_error":false,"result":"ok"}'
)");
  // A written file has no execute permission by default, and without it the script could not be
  // started.
  fs::permissions(program, fs::perms::owner_all);

  h.ok("ki_send_message", request_args("claude-code", "egal"));
  EXPECT_EQ(last_event(h), R"({"type":"done","text":"ok"})");
  h.ok("ki_agent_message", request_args("claude-code", "egal"));
  EXPECT_EQ(last_event(h), R"({"type":"done","text":"ok"})");
  // One run through each command has used up the limit of 2. Both commands share the count, so
  // both are refused from here on.
  for (const char* command : {"ki_send_message", "ki_agent_message"}) {
    h.ok(command, request_args("claude-code", "egal"));
    EXPECT_EQ(last_event(h), kLimitError) << command;
  }
  // Two lines for four requests: a refused request does not start the program at all.
  EXPECT_EQ(testing::read_text(runs), "run\nrun\n");
}

}  // namespace
}  // namespace nimbra::ki
