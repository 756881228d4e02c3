// The command-line agent run on the vault, against a fake agent program at
// ~/.local/bin/claude under a temporary HOME: a shell script that records its
// arguments, working folder and process group and then runs the scenario file
// named by FAKE_CLAUDE_SCENARIO.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "agent/cc_engine.hpp"
#include "agent/prompts.hpp"
#include "commands/cc_route.hpp"
#include "nb_core/unicode.hpp"
#include "support/channel_log.hpp"
#include "support/unprivileged.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki::cc_engine {
namespace {

using json = nlohmann::ordered_json;
using testing::ScopedEnv;
using testing::write_text;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the engine and the routes above it against a shell script and checks command lines, deny
// rules, reported events, answers and the end of child processes. A test writes a scenario through
// FakeAgent, then starts a run; the script saves what it was given in files suffixed with its own
// pid and sources the scenario, so exit, $$ and $2 there act on the script itself. What the
// scenario prints is read as one JSON object per line and comes back as callbacks and a final
// answer. The environment variables in FakeAgent link the two sides, so it must exist before a run
// starts.
constexpr const char* kFakeAgent = R"(#!/bin/sh
rec="$FAKE_CLAUDE_RECORD"
printf '%s\0' "$@" > "$rec/args.$$"
pwd > "$rec/cwd.$$"
cut -d' ' -f5 /proc/$$/stat > "$rec/pgid.$$"
. "$FAKE_CLAUDE_SCENARIO"
)";

// A temporary HOME with the fake agent installed and a scenario to run.
struct FakeAgent {
  // Members are initialised in the order they are declared: the paths derive from tmp and the
  // variables from the paths. Destruction runs backwards, so the environment is released before
  // the folder goes away. Reordering these lines would read a path before it is built.
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path record = tmp.path() / "record";
  fs::path scenario = tmp.path() / "scenario.sh";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", "/bin/false"};
  ScopedEnv record_env{"FAKE_CLAUDE_RECORD", record.string()};
  ScopedEnv scenario_env{"FAKE_CLAUDE_SCENARIO", scenario.string()};

  FakeAgent() {
    // The script redirects into this folder but does not create it, so it has to be there before
    // the first run.
    fs::create_directories(record);
    write_text(program(), kFakeAgent);
    fs::permissions(program(), fs::perms::owner_all);
    // An empty scenario is written so that the script has a file to source; sh would stop with an
    // error if it were missing.
    script("");
  }
  fs::path program() const { return home / ".local/bin/claude"; }
  void script(const std::string& body) { write_text(scenario, body); }

  // The arguments of the one recorded run (any, when several ran).
  std::vector<std::string> args() const {
    // Directory order is unspecified, so a test that makes several runs with one FakeAgent has to
    // empty the record folder before it relies on the arguments of a particular run.
    for (auto& e : fs::directory_iterator(record)) {
      if (!e.path().filename().string().starts_with("args.")) continue;
      std::string all = testing::read_text(e.path());
      std::vector<std::string> out;
      // Splits at the NUL that the script's printf writes after an argument, so even empty
      // arguments survive. For "-p\0Hi\0" the first piece ends at 2, the second starts at 3 and
      // ends at 5, and start = 6 equals the size and stops the loop. The closing NUL is required:
      // without it end would be npos and start would wrap round to 0.
      for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        out.push_back(all.substr(start, end - start));
        start = end + 1;
      }
      return out;
    }
    return {};
  }
  // Finds both the files the script suffixes with its pid, such as cwd.123, and those a scenario
  // writes under a plain name, such as grandchild. The trim drops the newline left by echo. A file
  // that does not exist yet gives an empty string, which lets a test poll for it.
  std::string recorded(const std::string& what) const {
    for (auto& e : fs::directory_iterator(record))
      if (auto name = e.path().filename().string(); name == what || name.starts_with(what + "."))
        return std::string(nb_core::unicode::trim_white(testing::read_text(e.path())));
    return {};
  }
};

// The JSON is placed between single quotes for sh, so it must not contain a single quote itself.
// Backslash escapes are best avoided too, because some shells expand them in echo.
std::string line(const json& v) { return "echo '" + v.dump() + "'\n"; }
json assistant(json content) { return json{{"type", "assistant"}, {"message", json{{"content", std::move(content)}}}}; }
json user(json content) { return json{{"type", "user"}, {"message", json{{"content", std::move(content)}}}}; }
// The id is what ties a later tool_result to this call; a failed result carries no tool name or
// path of its own, so those have to be remembered from here.
json tool_use(const std::string& id, const std::string& path) {
  return json{{"type", "tool_use"}, {"id", id}, {"name", "Read"}, {"input", {{"file_path", path}}}};
}
json tool_result(const std::string& id, json content, bool is_error) {
  return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(content)}, {"is_error", is_error}};
}
json result(const std::string& text, bool is_error = false) {
  return json{{"type", "result"}, {"is_error", is_error}, {"result", text}};
}

// Events keep the order in which the callbacks fired, as strings such as "tool Read a.md", so a
// whole run can be compared with one list.
struct RunOutcome {
  std::vector<std::string> events;
  std::expected<std::string, KiError> answer = std::string();
};

// Collects the three callbacks of a run in one event list. The lambdas write to r by reference
// while run blocks, and they copy the views into strings because the list is read after the
// callback has returned. The request carries no system prompt and no private paths, so tests of
// those build their own.
RunOutcome run_fake(const FakeAgent& agent, const fs::path& root, EngineMode mode = EngineMode::ReadOnly,
                    const CancelToken& cancel = CancelToken(), std::chrono::milliseconds deadline = kDeadline) {
  RunOutcome r;
  Callbacks cb{[&](std::string_view t) { r.events.push_back("token " + std::string(t)); },
               [&](std::string_view n, std::string_view d) {
                 r.events.push_back("tool " + std::string(n) + " " + std::string(d));
               },
               [&](std::string_view n, std::string_view d, std::string_view why) {
                 r.events.push_back("refused " + std::string(n) + " " + std::string(d) + ": " + std::string(why));
               }};
  r.answer = run({agent.program(), "Hallo", root, std::nullopt, mode, {}}, cb, cancel, deadline);
  return r;
}

// Whether the process is gone (or a zombie nobody reaps).
bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the pid can be signalled. A zombie still
  // answers, which is why its state is looked up below.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in brackets and may itself contain spaces or brackets, so the search
  // starts from the last closing one. In "42 (sleep) Z 1" it is at 9 and the state letter at 11.
  // If the process vanished before the read, the text is empty and the result false; the next poll
  // settles it through kill.
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// Polls for up to 600 × 50 ms = 30 s, since a kill takes effect with some delay. That stays well
// below the 120 s the scenarios sleep, so success means the process was ended and did not merely
// finish sleeping.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 600 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
  return gone(pid);
}

TEST(CcEngine, CommandLinesOfTheThreeModes) {
  // The prompt starts with a dash on purpose: it must arrive as " -x", or the program would read
  // it as an option. In chat mode neither the settings nor the private path appear in the
  // arguments, because the file tools are disallowed altogether.
  RunRequest req{"/bin/claude", "-x", "/v", std::string("Sys"), EngineMode::Chat, {"Privat.md"}};
  EXPECT_EQ(command_line(req, "S"), (std::vector<std::string>{"-p",
                                                              " -x",
                                                              "--output-format",
                                                              "stream-json",
                                                              "--verbose",
                                                              "--append-system-prompt",
                                                              "Sys",
                                                              "--disallowedTools",
                                                              "Read",
                                                              "Glob",
                                                              "Grep",
                                                              "Edit",
                                                              "MultiEdit",
                                                              "Write",
                                                              "NotebookEdit",
                                                              "Bash",
                                                              "WebFetch",
                                                              "WebSearch",
                                                              "--add-dir",
                                                              "/v"}));
  req.mode = EngineMode::ReadOnly;
  req.system.reset();
  req.prompt = "Frage";
  EXPECT_EQ(command_line(req, "S"), (std::vector<std::string>{"-p",
                                                              "Frage",
                                                              "--output-format",
                                                              "stream-json",
                                                              "--verbose",
                                                              "--settings",
                                                              "S",
                                                              "--allowedTools",
                                                              "Read",
                                                              "Glob",
                                                              "Grep",
                                                              "--disallowedTools",
                                                              "Edit",
                                                              "MultiEdit",
                                                              "Write",
                                                              "NotebookEdit",
                                                              "Bash",
                                                              "WebFetch",
                                                              "WebSearch",
                                                              "--add-dir",
                                                              "/v"}));
  // Editing swaps the list of allowed tools for a permission mode and takes Edit, MultiEdit and
  // Write off the disallowed list. The deny settings stay, so private notes remain covered in this
  // mode as well.
  req.mode = EngineMode::Edit;
  EXPECT_EQ(command_line(req, "S"),
            (std::vector<std::string>{"-p", "Frage", "--output-format", "stream-json", "--verbose", "--settings", "S",
                                      "--permission-mode", "acceptEdits", "--disallowedTools", "Bash", "NotebookEdit",
                                      "WebFetch", "WebSearch", "--add-dir", "/v"}));
}

TEST(CcEngine, DenyListCoversTheProgramFolderAndEveryPrivateNoteForEveryFileTool) {
  EXPECT_EQ(deny_settings_json({}),
            R"j({"permissions":{"deny":["Read(.nimbra/**)","Grep(.nimbra/**)","Glob(.nimbra/**)","Edit(.nimbra/**)",)j"
            R"j("MultiEdit(.nimbra/**)","Write(.nimbra/**)"]}})j");
  // Six tools times three patterns, the program folder and two notes, make 18 rules. They are
  // grouped by pattern, so the first note fills 6 to 11 and the second begins at 12. Brackets,
  // braces, *, ? and the backslash are escaped, because a note name has to match literally and not
  // as a glob.
  auto deny = json::parse(deny_settings_json({"[Entwurf] Brief.md", "a/b*{c}?\\.md"}))["permissions"]["deny"];
  ASSERT_EQ(deny.size(), 18u);
  EXPECT_EQ(deny[6], "Read(\\[Entwurf\\] Brief.md)");
  EXPECT_EQ(deny[11], "Write(\\[Entwurf\\] Brief.md)");
  EXPECT_EQ(deny[12], "Read(a/b\\*\\{c\\}\\?\\\\.md)");
  // A folder is denied itself and everything beneath it.
  auto folder = json::parse(deny_settings_json({"Projekte/[Arzt]/"}))["permissions"]["deny"];
  ASSERT_EQ(folder.size(), 18u);
  EXPECT_EQ(folder[6], "Read(Projekte/\\[Arzt\\])");
  EXPECT_EQ(folder[12], "Read(Projekte/\\[Arzt\\]/**)");
  EXPECT_EQ(folder[17], "Write(Projekte/\\[Arzt\\]/**)");
  EXPECT_EQ(as_argument("--version bitte"), " --version bitte");
  EXPECT_EQ(as_argument("bitte -v"), "bitte -v");
}

TEST(CcEngine, DescribeTool) {
  // The choice follows a fixed preference and not the order in the object: file_path beats path
  // even when path comes first. A value that is not a string is passed over, and input that is not
  // an object gives an empty description.
  EXPECT_EQ(describe_tool(json{{"path", "p"}, {"file_path", "f"}}), "f");
  EXPECT_EQ(describe_tool(json{{"file_path", 3}, {"path", "p"}}), "p");
  EXPECT_EQ(describe_tool(json{{"command", "ls"}, {"query", "q"}}), "q");
  EXPECT_EQ(describe_tool(json::array({"path"})), "");
}

TEST(CcEngine, RunDecisions) {
  FakeAgent agent;
  testing::TempDir vault;
  std::string long_error(1000, 'e');
  // An empty error marks a case that must succeed, and only then is answer compared. In failing
  // rows answer stays empty and is not looked at.
  struct Case {
    std::string name, scenario;
    std::vector<std::string> events;
    std::string answer;  // when ok
    std::string error;   // the display text otherwise
  };
  // Lines that are not JSON, empty texts and unknown types leave no event. A failed tool result is
  // matched by id and reported once, so the repeated t1 and the unknown t9 add nothing; text parts
  // are joined with a newline and the image is skipped. A reported error or a failing exit
  // outweighs an earlier good result. Error output is trimmed and cut to 300 characters, so 1000
  // letters after two blanks shrink to the first 300.
  const Case cases[] = {
      {"texts, tools and the result",
       "echo 'not json'\necho ''\n" +
           line(assistant(
               json::array({json{{"type", "text"}, {"text", "Ich lese."}},
                            json{{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "a.md"}}}},
                            json{{"type", "text"}, {"text", ""}}, json{{"type", "tool_use"}, {"name", "Glob"}}}))) +
           line(json{{"type", "system"}}) + line(result("Fertig")),
       {"token Ich lese.", "tool Read a.md", "tool Glob "},
       "Fertig",
       ""},
      {"failed tool calls are reported as refused, each once",
       line(assistant(json::array({tool_use("t1", "/etc/hostname"), tool_use("t2", "a.md"), tool_use("t3", "b.md")}))) +
           line(user(
               json::array({tool_result("t1", "Permission to read /etc/hostname was denied.", true),
                            tool_result("t2", "# A", false),
                            tool_result("t3",
                                        json::array({json{{"type", "text"}, {"text", "nicht"}}, json{{"type", "image"}},
                                                     json{{"type", "text"}, {"text", "da"}}}),
                                        true)}))) +
           line(user(json::array({tool_result("t1", "noch einmal", true), tool_result("t9", "fremd", true)}))) +
           line(result("Fertig")),
       {"tool Read /etc/hostname", "tool Read a.md", "tool Read b.md",
        "refused Read /etc/hostname: Permission to read /etc/hostname was denied.", "refused Read b.md: nicht\nda"},
       "Fertig",
       ""},
      {"an empty successful result keeps the earlier one", line(result("Erst")) + line(result("")), {}, "Erst", ""},
      {"no result line", "exit 0\n", {}, "", ""},
      {"a reported error wins over exit 0",
       line(result("Erst")) + line(result("", true)),
       {},
       "",
       "provider unavailable: Claude Code reported an error"},
      {"a reported error with its text",
       line(result("kaputt", true)) + "exit 4\n",
       {},
       "",
       "provider unavailable: kaputt"},
      {"a failed exit with long error output",
       "printf '  " + long_error + "\\n' >&2\nexit 3\n",
       {},
       "",
       "provider unavailable: " + long_error.substr(0, 300)},
      {"a failed exit without error output",
       line(result("Erst")) + "exit 3\n",
       {},
       "",
       "provider unavailable: claude exited with exit status: 3"},
      {"killed by a signal", "kill -9 $$\n", {}, "", "provider unavailable: claude exited with signal: 9 (SIGKILL)"},
      {"a line that is not UTF-8",
       "printf '\\377\\n'\n" + line(result("Erst")),
       {},
       "",
       "network error: stream did not contain valid UTF-8"},
      {"a carriage return before the line feed", "printf '%s\\r\\n' '" + result("CR").dump() + "'\n", {}, "CR", ""},
  };
  for (const auto& c : cases) {
    agent.script(c.scenario);
    auto r = run_fake(agent, vault.path());
    EXPECT_EQ(r.events, c.events) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(r.answer) << c.name << ": " << r.answer.error().message();
      EXPECT_EQ(*r.answer, c.answer) << c.name;
    } else {
      ASSERT_FALSE(r.answer) << c.name;
      EXPECT_EQ(r.answer.error().message(), c.error) << c.name;
      // The kind follows from the expected text: only the line with invalid UTF-8 counts as a
      // network error, the other failures as unavailable.
      EXPECT_EQ(r.answer.error().kind(), c.error.starts_with("network") ? "network" : "unavailable") << c.name;
    }
  }
}

TEST(CcEngine, RunsInTheVaultInAGroupOfItsOwn) {
  FakeAgent agent;
  testing::TempDir vault;
  agent.script(line(result("ok")));
  ASSERT_TRUE(run_fake(agent, vault.path()).answer);
  // The temporary path may lead through a link, while the script reports the folder it really runs
  // in, so the expected side is resolved first.
  EXPECT_EQ(fs::path(agent.recorded("cwd")), fs::canonical(vault.path()));
  std::string pgid = agent.recorded("pgid");
  // A group of its own is what allows a signal to reach the agent and its children without hitting
  // the test process.
  EXPECT_NE(pgid, std::to_string(::getpgrp()));
  EXPECT_EQ(agent.args().back(), vault.path().string());

  // Starting fails: a program without execute permission, one that is missing.
  fs::permissions(agent.program(), fs::perms::owner_read | fs::perms::owner_write);
  // With no execute bit set at all, starting the file is refused even for root, so the outcome
  // does not depend on who runs the tests.
  auto r = run_fake(agent, vault.path());
  ASSERT_FALSE(r.answer);
  EXPECT_EQ(r.answer.error().message(), "provider unavailable: claude failed to start: Permission denied");
}

// The scenario leaves a grandchild that holds the output open and records its
// pid; the run must end all the same, with the grandchild gone.
constexpr const char* kGrandchildHolds = R"(sleep 120 &
echo $! > "$FAKE_CLAUDE_RECORD/grandchild"
echo '{"type":"assistant","message":{"content":[{"type":"text","text":"los"}]}}'
wait
)";

TEST(CcEngine, CancelAndDeadlineEndTheWholeGroup) {
  FakeAgent agent;
  testing::TempDir vault;
  agent.script(kGrandchildHolds);

  // The cancel must not come before the grandchild exists. The scenario records its pid first and
  // prints its line afterwards, so the first token proves that the pid file is written. A second
  // thread has to trip the token, because run blocks this one.
  CancelToken cancel;
  std::promise<void> started;
  std::thread tripper([&] {
    started.get_future().wait();
    cancel.cancel();
  });
  RunOutcome r;
  bool once = false;
  Callbacks cb{[&](std::string_view t) {
                 r.events.push_back(std::string(t));
                 // A promise can be fulfilled only once and throws on a second attempt, hence the
                 // flag.
                 if (!once) started.set_value();
                 once = true;
               },
               [](std::string_view, std::string_view) {}};
  r.answer = run({agent.program(), "x", vault.path(), std::nullopt, EngineMode::ReadOnly, {}}, cb, cancel);
  tripper.join();
  ASSERT_TRUE(r.answer);
  // Cancelling counts as success with an empty answer. The token already shown is not returned,
  // since the answer is taken from a result line and none was printed. The deadline below ends in
  // an error instead.
  EXPECT_EQ(*r.answer, "");
  EXPECT_EQ(r.events, std::vector<std::string>{"los"});
  EXPECT_TRUE(gone_soon(std::stoi(agent.recorded("grandchild"))));

  // Removes the pid of the first run, so that the last check cannot pass by looking at a process
  // that is already gone.
  fs::remove(agent.record / "grandchild");
  // Long enough for the scenario to start its grandchild on a busy machine.
  auto timed = run_fake(agent, vault.path(), EngineMode::Edit, CancelToken(), 5s);
  ASSERT_FALSE(timed.answer);
  EXPECT_EQ(timed.answer.error().message(), "provider unavailable: Claude Code did not respond in time (timeout)");
  EXPECT_TRUE(gone_soon(std::stoi(agent.recorded("grandchild"))));
}

TEST(CcEngine, AProgramThatEndsLeavingAChildBehindEndsTheRun) {
  FakeAgent agent;
  testing::TempDir vault;
  // The sleeping child inherits the output pipe, so end of file would not arrive for 120 s after
  // the script has exited. The run therefore has to finish on the exit of the program itself, keep
  // the result it has read, and end the child that stayed behind.
  agent.script(R"(sleep 120 &
echo $! > "$FAKE_CLAUDE_RECORD/grandchild"
echo '{"type":"result","is_error":false,"result":"fertig"}'
exit 0
)");
  auto r = run_fake(agent, vault.path());
  ASSERT_TRUE(r.answer) << r.answer.error().message();
  EXPECT_EQ(*r.answer, "fertig");
  EXPECT_TRUE(gone_soon(std::stoi(agent.recorded("grandchild"))));
}

TEST(CcEngine, TwoRunsAtOnceHoldNoPipeOfTheOther) {
  FakeAgent agent;
  testing::TempDir vault;
  // The prompt picks the part: "lang" waits until it is cancelled.
  agent.script(R"(if [ "$2" = lang ]; then echo up > "$FAKE_CLAUDE_RECORD/lang-running"; sleep 120 & wait; fi
echo "{\"type\":\"result\",\"is_error\":false,\"result\":\"$2\"}"
)");
  // Declared ahead of the future because the task refers to it: the future is destroyed first and
  // waits for its task, so the token outlives the run even when an assertion leaves the test
  // early.
  CancelToken long_cancel;
  auto long_run = std::async(std::launch::async, [&] {
    Callbacks cb{[](std::string_view) {}, [](std::string_view, std::string_view) {}};
    return run({agent.program(), "lang", vault.path(), std::nullopt, EngineMode::ReadOnly, {}}, cb, long_cancel);
  });
  // The short run starts while the long one holds its pipes.
  for (int i = 0; i < 2400 && agent.recorded("lang-running").empty(); ++i) std::this_thread::sleep_for(50ms);
  // The wait gives up after 2400 × 50 ms = 120 s, so this check tells a slow start apart from a
  // failure in the steps that follow.
  EXPECT_EQ(agent.recorded("lang-running"), "up");
  Callbacks cb{[](std::string_view) {}, [](std::string_view, std::string_view) {}};
  auto short_run = std::async(std::launch::async, [&] {
    return run({agent.program(), "kurz", vault.path(), std::nullopt, EngineMode::ReadOnly, {}}, cb, CancelToken());
  });
  ASSERT_EQ(short_run.wait_for(120s), std::future_status::ready);
  // Still running at this moment: the short run finished beside the long one and not because the
  // long one had ended.
  EXPECT_EQ(long_run.wait_for(0s), std::future_status::timeout);
  auto s = short_run.get();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "kurz");
  // Has to precede get, which would otherwise block until the script has slept its time out.
  long_cancel.cancel();
  auto l = long_run.get();
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, "");
}

TEST(PrivateNotePaths, EveryNoteTheAgentCouldOpen) {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "vault";
  // The capitals and the blank after FALSE are deliberate: notes with this header must still be
  // recognised as private.
  const std::string secret = "---\nki-scan: FALSE \n---\ngeheim\n";
  write_text(root / "Offen.md", "---\nki-scan: true\n---\n");
  write_text(root / "[Entwurf] Brief.md", secret);
  write_text(root / "Projekte/Plan.MD", secret);
  write_text(root / ".versteckt/Tagebuch.md", secret);
  write_text(root / "node_modules/x.md", secret);
  // A note that cannot be decoded is listed as private even though its header says true, so doubt
  // leads to denial.
  write_text(root / "kaputt.md", "---\nki-scan: true\n---\n\xff\xfe");
  write_text(root / "Bild.png", "\x89PNG");
  write_text(root / ".nimbra/chat.md", secret);
  write_text(tmp.path() / "draussen.md", "");
  // Links are listed under their own name, because the agent could open the note by it.
  // Verweis.txt counts through its target despite the other extension, Raus.md because it leads
  // out of the vault, and Alias yields Plan.MD a second time. The link to the open note and the
  // dangling one are left out. Schleife points back to its own folder, so the walk has to notice
  // the loop and end.
  fs::create_symlink("[Entwurf] Brief.md", root / "Verweis.txt");
  fs::create_symlink("Offen.md", root / "Offen-Link.md");
  fs::create_symlink(tmp.path() / "draussen.md", root / "Raus.md");
  fs::create_symlink("Projekte", root / "Alias");
  fs::create_symlink(".", root / "Projekte/Schleife");
  fs::create_symlink("fehlt.md", root / "Lose.md");

  auto paths = commands::private_note_paths(root);
  ASSERT_TRUE(paths) << paths.error();
  std::sort(paths->begin(), paths->end());
  EXPECT_EQ(*paths, (std::vector<std::string>{".versteckt/Tagebuch.md", "Alias/Plan.MD", "Projekte/Plan.MD", "Raus.md",
                                              "Verweis.txt", "[Entwurf] Brief.md", "kaputt.md", "node_modules/x.md"}));

  // A folder the user may neither list nor enter (a root-only lost+found)
  // holds nothing the agent could open: left out. One that may be entered
  // but not listed could hold a note opened by its name: the walk fails.
  write_text(root / "lost+found/Geheim.md", secret);
  write_text(root / "Nur-durch/Geheim.md", secret);
  // Root is not held back by permission bits, so this part runs as an ordinary user. The order
  // matters: while Nur-durch is still readable its note must be listed, and only then is the
  // folder reduced to entering, which turns the same call into an error naming it.
  EXPECT_TRUE(testing::as_unprivileged(tmp.path(), [&] {
    fs::permissions(root / "lost+found", fs::perms::none);
    auto skipped = commands::private_note_paths(root);
    if (!skipped) return false;
    std::sort(skipped->begin(), skipped->end());
    bool left_out = std::find(skipped->begin(), skipped->end(), "lost+found/Geheim.md") == skipped->end() &&
                    std::find(skipped->begin(), skipped->end(), "Nur-durch/Geheim.md") != skipped->end();
    fs::permissions(root / "Nur-durch", fs::perms::owner_exec);
    auto refused = commands::private_note_paths(root);
    return left_out && !refused.has_value() && refused.error().starts_with("Nur-durch: ");
  }));
}

json message(const std::string& role, const std::string& content) { return json{{"role", role}, {"content", content}}; }

// The one event of a request, and that it was the only one before the end.
json only_event(testing::VaultHarness& h) {
  auto log = testing::ChannelLog::of(h.app);
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_TRUE(log.end.has_value());
  // Emptied so that the next request in the same test starts with a clean log and its event is
  // again the only one.
  h.app.channel_texts.clear();
  return log.messages.empty() ? json() : log.messages.back();
}

TEST(KiClaudeCodeRoutes, ChatAndAgentCommandLines) {
  testing::VaultHarness h;
  FakeAgent agent;
  agent.script(line(result("ok")));
  write_text(h.root / "Privat.md", "---\nki-scan: false\n---\n");
  EXPECT_EQ(h.ok("ki_cc_engine_available"), true);

  // The command line takes a single prompt, so the conversation is flattened into one text with
  // role labels, while the system message travels as its own argument.
  json chat{{"provider", "claude-code"},
            {"model", "egal"},
            {"messages", json::array({message("system", "A"), message("user", "Hi"), message("assistant", "Hallo"),
                                      message("user", "Und")})},
            {"notePath", "Offen.md"},
            {"onEvent", json{{"__nbChannel", 2u}, {"load", "L"}}}};
  EXPECT_TRUE(h.ok("ki_send_message", chat).is_null());
  EXPECT_EQ(only_event(h).dump(), R"({"type":"done","text":"ok"})");
  auto args = agent.args();
  ASSERT_GE(args.size(), 7u);
  EXPECT_EQ(args[1], "User: Hi\n\nAssistant: Hallo\n\nUser: Und");
  EXPECT_EQ(args[5], "--append-system-prompt");
  EXPECT_EQ(args[6], "A");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--settings"), 0);
  EXPECT_EQ(fs::path(agent.recorded("cwd")), fs::canonical(h.root));

  for (bool edit : {false, true}) {
    // Old records are cleared in each round, since args would otherwise be free to return those of
    // an earlier run.
    fs::remove_all(agent.record);
    fs::create_directories(agent.record);
    json ask{{"provider", "claude-code"},
             {"model", "egal"},
             {"messages", json::array({message("user", "--version bitte")})},
             {"allowEdit", edit},
             {"onEvent", json{{"__nbChannel", 2u}, {"load", "L"}}}};
    h.ok("ki_agent_message", ask);
    EXPECT_EQ(only_event(h)["type"], "done");
    args = agent.args();
    ASSERT_GE(args.size(), 9u);
    // A lone user message is passed without a role label, so its leading dash is exposed and gets
    // the protective blank.
    EXPECT_EQ(args[1], " --version bitte");
    EXPECT_EQ(args[5], "--append-system-prompt");
    EXPECT_EQ(args[6], prompts::claude_code_system());
    EXPECT_EQ(args[7], "--settings");
    auto deny = json::parse(args[8])["permissions"]["deny"];
    // Two patterns with six tools each, the program folder and Privat.md, so the last rule at 11
    // is Write for the note.
    EXPECT_EQ(deny.size(), 12u);
    EXPECT_EQ(deny[11], "Write(Privat.md)");
    EXPECT_EQ(args[9], edit ? "--permission-mode" : "--allowedTools");
  }

  // 200000 bytes are 195.3 KB, shown rounded up as 196. Linux limits a single argument to 128 KB
  // with 4 KB pages, so a longer prompt is turned down before the program is started.
  json too_long{{"provider", "claude-code"},
                {"model", "egal"},
                {"messages", json::array({message("user", std::string(200000, 'x'))})},
                {"onEvent", json{{"__nbChannel", 2u}, {"load", "L"}}}};
  fs::remove_all(agent.record);
  fs::create_directories(agent.record);
  for (const char* command : {"ki_send_message", "ki_agent_message"}) {
    h.ok(command, too_long);
    EXPECT_EQ(
        only_event(h).dump(),
        R"j({"type":"error","code":"unavailable","message":"Die Unterhaltung ist zu lang für Claude Code (196 KB, höchstens 128 KB)."})j");
  }
  // The folder was emptied before both requests, so no recorded arguments means that the program
  // was not started.
  EXPECT_TRUE(agent.args().empty());
}

TEST(KiClaudeCodeRoutes, ALongDenyListGoesByFile) {
  testing::VaultHarness h;
  FakeAgent agent;
  // The scenario answers with what the settings file held.
  agent.script(R"(while [ "$1" != --settings ]; do shift; done
n=$(grep -o 'Read(' "$2" | wc -l)
echo "{\"type\":\"result\",\"is_error\":false,\"result\":\"$n\"}"
)");
  for (int i = 0; i < 500; ++i)
    write_text(h.root / fmt::format("Privat/Notiz mit langem Namen Nummer {}.md", i), "---\nki-scan: false\n---\n");
  h.ok("ki_agent_message", json{{"provider", "claude-code"},
                                {"model", "egal"},
                                {"messages", json::array({message("user", "Hallo")})},
                                {"onEvent", json{{"__nbChannel", 2u}, {"load", "L"}}}});
  // One Read rule for each of the 500 notes and one for the program folder make 501. Over six
  // tools that is about 3000 rules of some 50 bytes, roughly 150 KB and too long for one argument.
  EXPECT_EQ(only_event(h).dump(), R"({"type":"done","text":"501"})");
  // The file is gone after the run.
  for (auto& e : fs::directory_iterator(h.root / ".nimbra")) ADD_FAILURE() << e.path();
}

}  // namespace
}  // namespace nimbra::ki::cc_engine
