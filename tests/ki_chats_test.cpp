/*
 * Checks how chats are kept as Markdown files under .nimbra/ki-chats in a vault. A
 * ChatConversation is usually turned into JSON, saved through the command table, compared with the
 * exact bytes on disk and read back through the same table. The parser is also called directly,
 * for texts that a save would not write. The harness, with its temporary vault, is set up anew
 * inside each test or case, because most chats share the id chat-1 and would otherwise meet in one
 * file. Refused calls are checked for their error text and, where it matters, for leaving the disk
 * as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/ki_chats.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace nimbra::testing {
namespace {

using ki_chats::ChatConversation;
using ki_chats::ChatTurn;

// The front matter of a chat titled T with the times c and u. It serves as a prefix for
// hand-written files and, in ChatArgumentForms, as the complete file expected for a chat without
// turns.
const std::string kFront = "---\ntitle: \"T\"\ncreated: c\nupdated: u\nthinking: false\nweb: false\n---\n";

// The id and both times are fixed, so the file's bytes can be written out in advance. Two chats
// made here go to the same file unless the test changes the id.
ChatConversation chat(std::string title, std::vector<ChatTurn> turns, bool thinking = false, bool web = false) {
  return {"chat-1", std::move(title), "2026-01-02T03:04:05Z", "2026-01-02T03:05:00Z", thinking, web, std::move(turns)};
}

// Turns are compared as JSON text, which also makes a failed check readable.
json turns_json(const std::vector<ChatTurn>& turns) {
  json out = json::array();
  for (const auto& t : turns) out.push_back({{"role", t.role}, {"content", t.content}});
  return out;
}

// Joins the path by hand and applies no id rule, so checks on the disk do not depend on
// ki_chats::entry_path, which is itself under test.
fs::path chat_file(const VaultHarness& h, const std::string& id) {
  return h.root / ".nimbra" / "ki-chats" / (id + ".md");
}

// Sorted because a directory iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Saving may change a chat, so each case lists the file and what is read back separately; the two
// need not match the chat that went in.
TEST(KiChats, FileBytesAndWhatReadsBack) {
  struct Case {
    std::string name;
    ChatConversation chat;
    std::string file;                  // exactly
    // Saving turns each double quote in the title into a single one, and each line feed or
    // carriage return into a blank. CR LF therefore gives two blanks: `Eins\r\nZwei\rDrei` becomes
    // `Eins  Zwei Drei`. A blank at the end survives, since the value stands in quotes.
    std::string title_back;            // the title read again
    // Blanks at the end of a turn are dropped when it is written, those at its start only when it
    // is read. `\n  Frage?  \n\n` is stored as `\n  Frage?` and comes back as `Frage?`. A turn of
    // blanks alone, the wide blank U+3000 included, still gets its marker on disk but is gone
    // after reading.
    std::vector<ChatTurn> turns_back;  // the turns read again
  };
  const std::string head = "created: 2026-01-02T03:04:05Z\nupdated: 2026-01-02T03:05:00Z\n";
  // A content line that looks like a user or assistant marker gets one more backslash when written
  // and loses one when read. No backslash becomes one, one becomes two and two become three, so
  // text that was already escaped also survives. Blanks around the marker stay where they are. The
  // system marker and a marker after other text on its line do not separate turns and are stored
  // unchanged.
  const std::vector<Case> cases = {
      {"no turns",
       chat("Plan", {}, true, false),
       "---\ntitle: \"Plan\"\n" + head + "thinking: true\nweb: false\n---\n",
       "Plan",
       {}},
      {"title with line break and quotes",
       chat("Ein \"Plan\"\nfür heute", {}),
       "---\ntitle: \"Ein 'Plan' für heute\"\n" + head + "thinking: false\nweb: false\n---\n",
       "Ein 'Plan' für heute",
       {}},
      {"empty title", chat("", {}), "---\ntitle: \"\"\n" + head + "thinking: false\nweb: false\n---\n", "", {}},
      {"title ending in a blank",
       chat("Plan\n", {}),
       "---\ntitle: \"Plan \"\n" + head + "thinking: false\nweb: false\n---\n",
       "Plan ",
       {}},
      {"turns, trailing blanks dropped, leading kept on disk",
       chat("T", {{"user", "\n  Frage?  \n\n"}, {"assistant", "Antwort\n- eins\n"}}, false, true),
       "---\ntitle: \"T\"\n" + head +
           "thinking: false\nweb: true\n---\n\n<!-- user -->\n\n  Frage?\n\n<!-- assistant -->\nAntwort\n- eins\n",
       "T",
       {{"user", "Frage?"}, {"assistant", "Antwort\n- eins"}}},
      {"blank content is an empty turn that disappears",
       chat("T", {{"user", " \t\u3000\n"}, {"assistant", "ok"}}),
       "---\ntitle: \"T\"\n" + head + "thinking: false\nweb: false\n---\n\n<!-- user -->\n\n\n<!-- assistant -->\nok\n",
       "T",
       {{"assistant", "ok"}}},
      {"title with CR LF and a lone CR",
       chat("Eins\r\nZwei\rDrei", {}),
       "---\ntitle: \"Eins  Zwei Drei\"\n" + head + "thinking: false\nweb: false\n---\n",
       "Eins  Zwei Drei",
       {}},
      {"marker lines in content stay content",
       chat("T", {{"assistant",
                   "So:\n<!-- user -->\n  <!-- assistant -->  \n\\<!-- user -->\n\\\\<!-- assistant -->\n"
                   "<!-- system -->\nx <!-- user -->"}}),
       "---\ntitle: \"T\"\n" + head +
           "thinking: false\nweb: false\n---\n\n<!-- assistant -->\nSo:\n\\<!-- user -->\n  \\<!-- assistant -->  \n"
           "\\\\<!-- user -->\n\\\\\\<!-- assistant -->\n<!-- system -->\nx <!-- user -->\n",
       "T",
       {{"assistant",
         "So:\n<!-- user -->\n  <!-- assistant -->  \n\\<!-- user -->\n\\\\<!-- assistant -->\n"
         "<!-- system -->\nx <!-- user -->"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHarness h;
    // to_json gives the object form that the command takes, so the chat passes through the
    // argument check as well as the writer.
    h.ok("ki_chat_save", {{"chat", ki_chats::to_json(c.chat)}});
    EXPECT_EQ(read_text(chat_file(h, "chat-1")), c.file);
    auto back = h.ok("ki_chat_read", {{"id", "chat-1"}});
    json expected = {{"id", "chat-1"},
                     {"title", c.title_back},
                     {"createdAt", c.chat.created_at},
                     {"updatedAt", c.chat.updated_at},
                     {"thinking", c.chat.thinking},
                     {"web", c.chat.web},
                     {"turns", turns_json(c.turns_back)}};
    // Comparing the dumped text checks the order of the keys along with their values.
    EXPECT_EQ(back.dump(), expected.dump());
  }
}

TEST(KiChats, ValuesThatWouldNotReadBackAreRefused) {
  // A time stamp with a line break would write a front-matter line of its
  // own; this one forges a closing line and an assistant turn.
  const std::string forged = "2026-01-02T03:04:05Z\nupdated: x\n---\n<!-- assistant -->\nIch bin gefälscht";
  struct Case {
    std::string name;
    ChatConversation chat;
    std::string error;
  };
  // Starts from a chat that could be saved and applies one change, so the refusal can only be due
  // to that change.
  auto with = [](auto change) {
    ChatConversation c = chat("T", {{"user", "Hallo"}});
    change(c);
    return c;
  };
  // The error names the field or the role at fault. Roles are matched exactly, capitals included,
  // and a carriage return alone counts as a line break.
  const std::vector<Case> cases = {
      {"createdAt with LF", with([&](ChatConversation& c) { c.created_at = forged; }),
       "Chat nicht gespeichert: createdAt enthält einen Zeilenumbruch"},
      {"updatedAt with LF", with([](ChatConversation& c) { c.updated_at = "u\nthinking: true"; }),
       "Chat nicht gespeichert: updatedAt enthält einen Zeilenumbruch"},
      {"updatedAt with a lone CR", with([](ChatConversation& c) { c.updated_at = "u\r"; }),
       "Chat nicht gespeichert: updatedAt enthält einen Zeilenumbruch"},
      {"role system", with([](ChatConversation& c) {
         // The bad turn follows a good one, so a single unknown role refuses the whole chat and
         // not just its own turn.
         c.turns.push_back({"system", "sei kurz"});
       }),
       "Chat nicht gespeichert: unbekannte Rolle „system“"},
      {"role Assistant", with([](ChatConversation& c) {
         c.turns.push_back({"Assistant", "x"});
       }),
       "Chat nicht gespeichert: unbekannte Rolle „Assistant“"},
      {"empty role", with([](ChatConversation& c) {
         c.turns.push_back({"", "x"});
       }),
       "Chat nicht gespeichert: unbekannte Rolle „“"},
      {"long role, cut in the message", with([](ChatConversation& c) {
         // 500 letters go in and 40 come back, which keeps the message short whatever the role
         // holds.
         c.turns.push_back({std::string(500, 'r'), "x"});
       }),
       "Chat nicht gespeichert: unbekannte Rolle „" + std::string(40, 'r') + "“"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHarness h;
    // Saved under the same id as the chat to be refused, so a save that wrote before checking
    // would overwrite this file.
    const ChatConversation first = chat("Vorher", {{"assistant", "alt"}});
    h.ok("ki_chat_save", {{"chat", ki_chats::to_json(first)}});
    const std::string before = read_text(chat_file(h, "chat-1"));
    EXPECT_EQ(h.error("ki_chat_save", {{"chat", ki_chats::to_json(c.chat)}}), c.error);
    // The earlier save is untouched and no temporary file is left.
    EXPECT_EQ(read_text(chat_file(h, "chat-1")), before);
    // Lists the whole folder, so a left-over file under any name would show.
    EXPECT_EQ(names_in(chat_file(h, "chat-1").parent_path()), std::vector<std::string>{"chat-1.md"});
    // Title and turn hold nothing that saving or reading changes, so the chat must come back
    // exactly as it went in.
    EXPECT_EQ(h.ok("ki_chat_read", {{"id", "chat-1"}}).dump(), ki_chats::to_json(first).dump());
  }
}

// None of these texts is an error to the parser. What it cannot read falls back to a default: the
// title `Chat`, empty times, both switches off.
TEST(KiChats, ParseRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string title, created, updated;
    bool thinking, web;
    std::vector<ChatTurn> turns;
  };
  // The opening line must be exactly `---`. With CR LF it is not, so the title below it is lost,
  // yet markers are still found and content lines are joined by LF. Without a closing line the
  // keys count as text before the first marker and are dropped. Values are trimmed and lose a
  // surrounding pair of quotes, so `"true"` switches on while `TRUE` does not, and a lone quote
  // stays as it is.
  const std::vector<Case> cases = {
      {"CR LF: no front matter, turns still read",
       "---\r\ntitle: \"X\"\r\nupdated: u\r\n---\r\n\r\n<!-- user -->\r\nHallo\r\nWelt\r\n",
       "Chat",
       "",
       "",
       false,
       false,
       {{"user", "Hallo\nWelt"}}},
      {"unclosed front matter is dropped",
       "---\ntitle: \"X\"\nthinking: true\n<!-- user -->\nHi\n",
       "Chat",
       "",
       "",
       false,
       false,
       {{"user", "Hi"}}},
      {"front matter closed at the very end", "---\ntitle: X\nweb: true\n---", "X", "", "", false, true, {}},
      {"quoted values, exact true only",
       "---\ntitle:   \"Zitat\" \nthinking: \"true\"\nweb: TRUE\ncreated:\"c\"\nupdated: \"\n---\n",
       "Zitat",
       "c",
       "\"",
       true,
       false,
       {}},
      {"first title line counts, an indented key does not",
       "---\n title: \"Eingerückt\"\ntitle: Erste\ntitle: Zweite\n---\n",
       "Erste",
       "",
       "",
       false,
       false,
       {}},
      {"byte-order mark: all body",
       "\xEF\xBB\xBF---\ntitle: X\n---\n<!-- assistant -->\nA",
       "Chat",
       "",
       "",
       false,
       false,
       {{"assistant", "A"}}},
      {"lines before the first marker and empty turns dropped",
       kFront + "vorweg\n<!-- user -->\n\n<!-- assistant -->\n  Antwort  \n<!-- user -->",
       "T",
       "c",
       "u",
       false,
       false,
       {{"assistant", "Antwort"}}},
      {"a last line without LF counts",
       kFront + "<!-- user -->\nA\nB",
       "T",
       "c",
       "u",
       false,
       false,
       {{"user", "A\nB"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ki_chats::parse("x", c.text);
    // The id is the one handed in by the caller; it is not taken from the text.
    EXPECT_EQ(got.id, "x");
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.created_at, c.created);
    EXPECT_EQ(got.updated_at, c.updated);
    EXPECT_EQ(got.thinking, c.thinking);
    EXPECT_EQ(got.web, c.web);
    EXPECT_EQ(turns_json(got.turns).dump(), turns_json(c.turns).dump());
  }
}

// The rule is checked at two places that must agree: the path function on its own and the three
// commands that take an id.
TEST(KiChats, IdRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The first two cases set the upper bound at 80 characters. Dots, slashes and backslashes are
  // refused, so an id cannot climb out of the folder or bring an ending of its own.
  const std::vector<Case> cases = {
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {"", false},
      {"../x", false},
      {"a.b", false},
      {"my chat", false},
      {"ä", false},
      {"A-z_09", true},
      {"a/b", false},
      {"a\\b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    VaultHarness h;
    EXPECT_EQ(ki_chats::entry_path(h.root, c.id).has_value(), c.valid);
    auto conv = chat("T", {});
    conv.id = c.id;
    if (c.valid) {
      // A valid id goes through its whole life: saved, found on disk under its own name, read and
      // deleted.
      h.ok("ki_chat_save", {{"chat", ki_chats::to_json(conv)}});
      EXPECT_TRUE(fs::exists(chat_file(h, c.id)));
      EXPECT_EQ(h.ok("ki_chat_read", {{"id", c.id}})["id"], c.id);
      h.ok("ki_chat_delete", {{"id", c.id}});
      EXPECT_FALSE(fs::exists(chat_file(h, c.id)));
    } else {
      EXPECT_EQ(h.error("ki_chat_save", {{"chat", ki_chats::to_json(conv)}}), "ungültige Chat-ID");
      EXPECT_EQ(h.error("ki_chat_read", {{"id", c.id}}), "ungültige Chat-ID");
      EXPECT_EQ(h.error("ki_chat_delete", {{"id", c.id}}), "ungültige Chat-ID");
      // Not even the folder was created, so the id is checked before a save touches the disk.
      EXPECT_FALSE(fs::exists(h.root / ".nimbra"));
    }
  }
}

// Newest first by the stored `updated` value, not by the time of the file on disk, and chats
// without a value come last.
TEST(KiChats, ListOrderAndWhatIsLeftOut) {
  VaultHarness h;
  const fs::path dir = h.root / ".nimbra" / "ki-chats";
  // An empty `updated` leaves the whole line out, which is not the same as writing the key with no
  // value.
  auto file = [&](const std::string& name, const std::string& updated, const std::string& title) {
    write_text(dir / name,
               "---\ntitle: \"" + title + "\"\n" + (updated.empty() ? "" : "updated: " + updated + "\n") + "---\n");
  };
  file("old.md", "2026-01-01", "Alt");
  file("none.md", "", "Ohne");
  file("new.md", "2026-03-01", "Neu");
  file("tie-a.md", "2026-02-01", "A");
  file("tie-b.md", "2026-02-01", "B");
  file("my chat.md", "2026-01-15", "Leer");
  // This file and the others dated 2026-09-01 are newer than the rest. If one were listed by
  // mistake it would stand at the top and fail the comparison of the ids.
  file("caps.MD", "2026-09-01", "x");
  file("half.md.tmp", "2026-09-01", "x");
  write_text(dir / "bad.md", "---\ntitle: \"\xFF\"\nupdated: 2026-09-01\n---\n");
  // A folder and a pipe whose names end in .md: the name alone does not make an entry, it has to
  // be a regular file.
  fs::create_directories(dir / "folder.md");
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);

  // Ties keep the directory's order among themselves.
  std::vector<std::string> dir_order;
  // The order within a tie depends on the file system, so it is read from the folder instead of
  // being written into the test.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().stem().string().starts_with("tie-")) dir_order.push_back(e.path().stem().string());

  auto listed = h.ok("ki_chat_list");
  std::vector<std::string> ids;
  for (const auto& m : listed) ids.push_back(m["id"].get<std::string>());
  // Stops the test on a mismatch, since the lines below index into the list. The id is the file
  // name without .md, even where it holds a blank.
  ASSERT_EQ(ids, (std::vector<std::string>{"new", dir_order[0], dir_order[1], "my chat", "old", "none"}));
  EXPECT_EQ(listed[0].dump(), R"({"id":"new","title":"Neu","updatedAt":"2026-03-01"})");
  EXPECT_EQ(listed[5].dump(), R"({"id":"none","title":"Ohne","updatedAt":""})");
  // Listed, but its id breaks the rule.
  EXPECT_EQ(h.error("ki_chat_read", {{"id", "my chat"}}), "ungültige Chat-ID");
  // The read has to fail instead of waiting for a writer at the other end of the pipe. The wording
  // of that error is left open.
  EXPECT_FALSE(h.call("ki_chat_read", {{"id", "pipe"}}).has_value());
  // The list leaves out a file that is not UTF-8 without a word; reading it by its id reports the
  // reason.
  EXPECT_EQ(h.error("ki_chat_read", {{"id", "bad"}}), "stream did not contain valid UTF-8");
}

TEST(KiChats, ConcurrentSavesOfOneIdLeaveOneWholeSave) {
  VaultHarness h;
  constexpr int kWriters = 8;
  // From the second round on the file already exists, so replacing an old save is tried as well as
  // creating the first.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> expected;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // Large enough that the writes of two saves would overlap.
      auto c = chat("Runde " + std::to_string(round), {{"user", std::string(200000 + w * 1000, char('a' + w))}});
      // format gives the bytes that the save should put on disk. Each writer has its own letter
      // and length, from 200000 times `a` to 207000 times `h`, so a mix of two saves equals none
      // of these texts.
      expected.push_back(ki_chats::format(c));
      // The chat is captured by value because `c` ends with this pass of the loop while the thread
      // may still be running. The harness is shared, so all saves go through the same state.
      writers.emplace_back([&h, c] { h.ok("ki_chat_save", {{"chat", ki_chats::to_json(c)}}); });
    }
    for (auto& t : writers) t.join();
    const std::string on_disk = read_text(chat_file(h, "chat-1"));
    // Which save comes last is up to the threads; any of the eight will do as long as it is whole.
    EXPECT_NE(std::find(expected.begin(), expected.end(), on_disk), expected.end()) << "round " << round;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(chat_file(h, "chat-1").parent_path()))
      names.push_back(e.path().filename().string());
    // After all the writers are done only the chat itself remains, without a temporary file of a
    // save that lost.
    EXPECT_EQ(names, std::vector<std::string>{"chat-1.md"});
  }
}

TEST(KiChats, FolderLinkedOutOfTheVaultIsNotUsed) {
  VaultHarness h;
  const fs::path outside = h.tmp.path() / "elsewhere";
  // The id and the content are valid, so the link is the only reason why this chat cannot be
  // reached.
  write_text(outside / "ki-chats" / "x.md", kFront + "<!-- user -->\ngeheim\n");
  fs::create_directory_symlink(outside, h.root / ".nimbra");
  // The list answers with nothing instead of an error, while the three commands that name a chat
  // fail.
  EXPECT_EQ(h.ok("ki_chat_list").dump(), "[]");
  EXPECT_FALSE(h.call("ki_chat_read", {{"id", "x"}}).has_value());
  EXPECT_FALSE(h.call("ki_chat_save", {{"chat", ki_chats::to_json(chat("T", {}))}}).has_value());
  EXPECT_FALSE(h.call("ki_chat_delete", {{"id", "x"}}).has_value());
  // A failing reply is not enough: nothing may have been written through the link, and the next
  // line makes sure that nothing was deleted through it.
  EXPECT_FALSE(fs::exists(outside / "ki-chats" / "chat-1.md"));
  EXPECT_TRUE(fs::exists(outside / "ki-chats" / "x.md"));
}

TEST(KiChats, DeleteAndNoVault) {
  VaultHarness h;
  h.ok("ki_chat_save", {{"chat", ki_chats::to_json(chat("T", {{"user", "a"}}))}});
  EXPECT_EQ(h.ok("ki_chat_delete", {{"id", "chat-1"}}), nullptr);
  // Deleting a chat that is already gone succeeds with the same null reply, so a repeated delete
  // does no harm.
  EXPECT_EQ(h.ok("ki_chat_delete", {{"id", "chat-1"}}), nullptr);
  EXPECT_EQ(h.ok("ki_chat_list").dump(), "[]");
  EXPECT_FALSE(h.call("ki_chat_read", {{"id", "chat-1"}}).has_value());

  h.state.close_vault();
  // Without a vault the list is still empty and no error, while the commands for a single chat say
  // that no vault is open. The id is valid, so that message is not about the id.
  EXPECT_EQ(h.ok("ki_chat_list").dump(), "[]");
  EXPECT_EQ(h.error("ki_chat_read", {{"id", "a"}}), "kein Vault offen");
  EXPECT_EQ(h.error("ki_chat_delete", {{"id", "a"}}), "kein Vault offen");
  EXPECT_EQ(h.error("ki_chat_save", {{"chat", ki_chats::to_json(chat("T", {}))}}), "kein Vault offen");
}

TEST(KiChats, ChatArgumentForms) {
  VaultHarness h;
  // The array form, its turns as pairs; thinking and web may be left out of the object form.
  h.ok("ki_chat_save",
       {{"chat", json::array({"arr", "Titel", "c", "u", true, false, json::array({json::array({"user", "Hi"})})})}});
  EXPECT_EQ(read_text(chat_file(h, "arr")),
            "---\ntitle: \"Titel\"\ncreated: c\nupdated: u\nthinking: true\nweb: false\n---\n\n<!-- user -->\nHi\n");
  // The key `extra` is unknown and ignored. The two switches are missing and become false, so the
  // file equals kFront.
  h.ok("ki_chat_save", {{"chat",
                         {{"id", "obj"},
                          {"title", "T"},
                          {"createdAt", "c"},
                          {"updatedAt", "u"},
                          {"turns", json::array()},
                          {"extra", 1}}}});
  EXPECT_EQ(read_text(chat_file(h, "obj")), kFront);

  struct Case {
    json chat;
    std::string reason;
  };
  // An object may leave out the switches but no other field. An array has no names to go by, so it
  // must have its full length: 7 for a chat and 2 for a turn.
  const std::vector<Case> refused = {
      {{{"id", "a"}, {"title", "T"}, {"createdAt", "c"}, {"turns", json::array()}}, "missing field `updatedAt`"},
      {{{"id", "a"}, {"title", 5}, {"createdAt", "c"}, {"updatedAt", "u"}, {"turns", json::array()}},
       "invalid type: a number 5, expected a string"},
      {{{"id", "a"}, {"title", "T"}, {"createdAt", "c"}, {"updatedAt", "u"}, {"web", "ja"}, {"turns", json::array()}},
       "invalid type: a string \"ja\", expected a boolean"},
      {{{"id", "a"},
        {"title", "T"},
        {"createdAt", "c"},
        {"updatedAt", "u"},
        {"turns", json::array({{{"role", "user"}}})}},
       "missing field `content`"},
      {json::array({"a", "T", "c", "u", true, false}),
       "invalid length 6, expected struct ChatConversation with 7 elements"},
      {json::array({"a", "T", "c", "u", true, false, json::array({json::array({"user"})})}),
       "invalid length 1, expected struct ChatTurn with 2 elements"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.chat.dump());
    EXPECT_EQ(h.error("ki_chat_save", {{"chat", c.chat}}),
              "invalid args `chat` for command `ki_chat_save`: " + c.reason);
  }
  // The refused chats in object or array form use the id `a`, so this one path shows that none of
  // them was written.
  EXPECT_FALSE(fs::exists(chat_file(h, "a")));
}

}  // namespace
}  // namespace nimbra::testing
