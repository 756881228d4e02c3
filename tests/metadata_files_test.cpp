// Task order, tag metadata and area colours through their commands, on a real
// temporary vault.

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "metadata/area_metadata.hpp"
#include "metadata/context_metadata.hpp"
#include "metadata/meta_file.hpp"
#include "nb_core/log.hpp"
#include "support/broken_copies.hpp"
#include "support/unprivileged.hpp"
#include "support/vault_harness.hpp"
#include "tasks/task_order.hpp"

namespace nimbra {
namespace {

using json = nlohmann::ordered_json;
using testing::as_unprivileged;
using testing::broken_copies;
using testing::read_text;
using testing::VaultHarness;
using testing::write_text;

// Captures what one log target records while it lives.
class LogCapture {
 public:
  // Adds a ring buffer sink to the logger the target already uses, so whatever the code under test
  // logs there lands in the ring too. The ring holds 64 messages and then drops the oldest, which
  // is ample for the single call each test makes per capture.
  explicit LogCapture(std::string_view target)
      : logger_(nb_core::log::get(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    logger_->sinks().push_back(sink_);
  }
  // Takes off the last sink, not this object's by identity. Captures on one target must therefore
  // end in the reverse order of their start, and nothing else may add a sink to that logger
  // meanwhile.
  ~LogCapture() { logger_->sinks().pop_back(); }
  // Joins the formatted messages, oldest first. An empty string means nothing reached the logger
  // since the capture began, which is how the tests below check for silence.
  std::string text() const {
    std::string out;
    for (auto& line : sink_->last_formatted()) out += line;
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// What the three files have in common, one row each.
struct MetaFileCase {
  const char* file;
  const char* log_target;
  const char* get;
  const char* set;
  // In each row these arguments make an entry called "inbox" under the map key, which the test
  // about unusable files looks for after the change.
  json set_args;
  const char* map_key;  // "lists", "tags", "areas"
  const char* valid;    // a valid file with one entry under the map key "k"
};

// The table drives the tests on shared behaviour. A new row needs a log target, a reading and a
// changing command, and a valid file whose entry "k" survives a read unchanged, since replies are
// compared with it directly.
const MetaFileCase kFiles[] = {
    {"task_order.json",
     "nimbra::task_order",
     "get_task_order",
     "set_task_order",
     {{"listKey", "inbox"}, {"ids", {"a"}}},
     "lists",
     R"({"version":1,"lists":{"k":["x"]}})"},
    {"context_metadata.json",
     "nimbra::context_metadata",
     "get_context_metadata",
     "register_context",
     {{"tag", "inbox"}},
     "tags",
     R"({"version":1,"tags":{"k":{"emoji":"x"}}})"},
    {"area_metadata.json",
     "nimbra::area_metadata",
     "get_area_metadata",
     "set_area_color",
     {{"name", "inbox"}, {"color", "#fff"}},
     "areas",
     R"({"version":1,"areas":{"k":{"color":"x"}}})"},
};

std::filesystem::path meta(const VaultHarness& h, const char* file) { return h.root / ".nimbra" / file; }

// The check for the folder comes after the loop, so one assertion covers the reads of all three
// files: reading must not create even the enclosing folder.
TEST(MetadataFiles, MissingFileReadsAsDefaultsAndCreatesNothing) {
  VaultHarness h;
  for (const auto& c : kFiles) {
    LogCapture log(c.log_target);
    // ordered_json compares object members in sequence, so this also fixes that "version" comes
    // before the map.
    EXPECT_EQ(h.ok(c.get), (json{{"version", 1}, {c.map_key, json::object()}})) << c.file;
    EXPECT_EQ(log.text(), "") << c.file;
  }
  EXPECT_FALSE(std::filesystem::exists(h.root / ".nimbra"));
}

// The arguments are the same well-formed ones the other tests succeed with, so the closed vault is
// the reason for the refusal.
TEST(MetadataFiles, EveryCommandNeedsAVault) {
  VaultHarness h;
  h.state.close_vault();
  for (const auto& c : kFiles) {
    EXPECT_EQ(h.error(c.get), "no vault open");
    EXPECT_EQ(h.error(c.set, c.set_args), "no vault open");
  }
  // The table names one changing command per file. The context file has three more, which are
  // covered here by hand.
  EXPECT_EQ(h.error("set_context_emoji", {{"tag", "a"}, {"emoji", "x"}}), "no vault open");
  EXPECT_EQ(h.error("set_context_icon", {{"tag", "a"}, {"icon", "x"}}), "no vault open");
  EXPECT_EQ(h.error("set_context_orders", {{"orders", json::array()}}), "no vault open");
}

// Reading never fails on bad content: the command still succeeds with version 1 and an empty map,
// and the log is where the problem shows.
TEST(MetadataFiles, UnparseableFilesReadAsDefaultsWithAWarning) {
  // Each text is broken in a way every one of the three files refuses.
  const char* broken[] = {
      "",                                         // empty file
      "{",                                        // not JSON
      "[]",                                       // not an object
      "{\"lists\":{},\"tags\":{},\"areas\":{}}",  // no version
      "{\"version\":-1}",                         // negative
      "{\"version\":1.5}",                        // fractional
      "{\"version\":1e0}",                        // written as a float
      "{\"version\":4294967296}",                 // beyond 32 bits
      "{\"version\":\"1\"}",                      // text
      "{\"version\":1,\"version\":1}",            // twice
      "\xEF\xBB\xBF{\"version\":1}",              // byte-order mark
      "{\"version\":1} x",                        // trailing text
  };
  VaultHarness h;
  for (const auto& c : kFiles) {
    for (const char* text : broken) {
      write_text(meta(h, c.file), text);
      // A fresh capture for each text, so that a warning left by the text before cannot satisfy
      // the search below.
      LogCapture log(c.log_target);
      EXPECT_EQ(h.ok(c.get), (json{{"version", 1}, {c.map_key, json::object()}})) << c.file << " " << text;
      // The search is for a part of the text, because the formatted line also carries whatever the
      // log pattern puts around the message.
      EXPECT_NE(log.text().find(std::string(c.file) + " malformed — falling back to empty defaults"), std::string::npos)
          << c.file << " " << text;
    }
    // The same file made valid reads back.
    write_text(meta(h, c.file), c.valid);
    // Shows that an earlier malformed read leaves no lasting effect: the next read takes the file
    // as it now stands.
    EXPECT_EQ(h.ok(c.get), json::parse(c.valid)) << c.file;
    // Bytes that are not UTF-8 read as the defaults, silently.
    write_text(meta(h, c.file), "{\"version\":2,\"x\":\"\xff\"}");
    // The byte 0xff cannot occur in UTF-8. The file claims version 2, so the answer 1 below proves
    // that the defaults were used, and the capture starts only now to leave earlier warnings out.
    LogCapture log(c.log_target);
    EXPECT_EQ(h.ok(c.get)["version"], 1);
    EXPECT_EQ(log.text(), "");
  }
}

// Since an unusable file reads as empty, a change on top of it would lose everything the user had
// in it. The old bytes are therefore set aside before the new file is written.
TEST(MetadataFiles, AChangeOverAnUnusableFileKeepsTheOldBytesAside) {
  VaultHarness h;
  for (const auto& c : kFiles) {
    // For task order this gives {"version":1,"lists":{"k":7} hand-edited, which has its outer
    // object left open and so cannot be parsed.
    const std::string old = std::string("{\"version\":1,\"") + c.map_key + "\":{\"k\":7} hand-edited";
    write_text(meta(h, c.file), old);
    ASSERT_TRUE(h.call(c.set, c.set_args).has_value()) << c.file;
    EXPECT_EQ(broken_copies(meta(h, c.file)), std::vector<std::string>{old}) << c.file;
    // The new file starts from the empty defaults and holds the change just made.
    EXPECT_TRUE(json::parse(read_text(meta(h, c.file)))[c.map_key].contains("inbox")) << c.file;
    // A usable file is replaced without a copy.
    ASSERT_TRUE(h.call(c.set, c.set_args).has_value());
    // The first call left a valid file, so the second has nothing to rescue and the count stays at
    // one.
    EXPECT_EQ(broken_copies(meta(h, c.file)).size(), 1u) << c.file;
    // Each later breakage gets a copy of its own; only the newest few stay.
    std::vector<std::string> texts{old};
    // Together with the first text this makes eight different breakages. The suffixes 0 to 6 tell
    // the copies apart.
    for (int i = 0; i < 7; ++i) {
      texts.push_back(old + std::to_string(i));
      write_text(meta(h, c.file), texts.back());
      ASSERT_TRUE(h.call(c.set, c.set_args).has_value()) << c.file;
    }
    // Of the eight texts the last five remain, those with the suffixes 2 to 6, listed from oldest
    // to newest. The first text and the suffixes 0 and 1 have been dropped.
    EXPECT_EQ(broken_copies(meta(h, c.file)), std::vector<std::string>(texts.end() - 5, texts.end())) << c.file;
  }
}

// A change reads the file into records and writes those back, so only members the records know can
// survive. The version number is one of them and is carried through, not reset to 1.
TEST(MetadataFiles, VersionSurvivesAndUnknownMembersAreDropped) {
  VaultHarness h;
  for (const auto& c : kFiles) {
    auto doc = json::parse(c.valid);
    doc["version"] = 7;
    doc["extra"] = {1, 2};
    // In the task order file "k" is an array and has no members to extend, so the unknown inner
    // member is added for the other two files only.
    if (doc[c.map_key]["k"].is_object()) doc[c.map_key]["k"]["extra"] = true;
    write_text(meta(h, c.file), doc.dump());
    ASSERT_TRUE(h.call(c.set, c.set_args).has_value()) << c.file;
    auto written = json::parse(read_text(meta(h, c.file)));
    EXPECT_EQ(written["version"], 7) << c.file;
    EXPECT_FALSE(written.contains("extra")) << c.file;
    // The untouched entry must equal the original without "extra", so this checks both that known
    // content stays and that the inner unknown member is gone.
    EXPECT_EQ(written[c.map_key]["k"], json::parse(c.valid)[c.map_key]["k"]) << c.file;
    // A save goes through a neighbouring file ending in ".tmp", which must be gone once the save
    // has succeeded.
    EXPECT_FALSE(std::filesystem::exists(meta(h, c.file).string() + ".tmp"));
  }
}

TEST(MetadataFiles, AFailedSaveReportsTheSystemsMessageAndKeepsTheOldFile) {
  VaultHarness h;
  for (const auto& c : kFiles) {
    write_text(meta(h, c.file), c.valid);
    // A folder under the temporary name makes the open fail whoever runs the test. Removing write
    // permission would not stop root.
    std::filesystem::create_directories(meta(h, c.file).string() + ".tmp");  // the temporary file cannot be opened
    EXPECT_EQ(h.error(c.set, c.set_args), "Is a directory") << c.file;
    // The failure comes before the real file is touched, so its bytes are exactly the old ones.
    EXPECT_EQ(read_text(meta(h, c.file)), c.valid) << c.file;
    std::filesystem::remove(meta(h, c.file).string() + ".tmp");
  }
}

// A file that exists but cannot be read may hold good data. It must not be treated like a missing
// or malformed one, because a save would then overwrite it.
TEST(MetadataFiles, AnUnreadableFileIsNeverReplaced) {
  VaultHarness h;
  const auto path = meta(h, "task_order.json");
  write_text(path, R"({"version":1,"lists":{"kept":["a"]}})");
  // The folder above the vault is opened to everyone so that the unprivileged run can reach the
  // file, and the missing rights on the file itself are the one obstacle.
  std::filesystem::permissions(h.root.parent_path(), std::filesystem::perms::all);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root reads files regardless of their mode, so the check has to run without privileges. It is
  // folded into one bool, which the assertion outside then judges.
  EXPECT_TRUE(as_unprivileged(h.root, [&] {
    // The predicate accepts any text as usable, so the refusal can come only from the failed read
    // and not from a judgement on the content.
    auto st = meta_file::save(h.root, task_order::kFile, "{}", [](std::string_view) { return true; });
    return !st && st.error().message() == path.string() + " cannot be read, so it is not replaced: Permission denied";
  }));
  // Gives the rights back so that the content can be read and compared.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_text(path), R"({"version":1,"lists":{"kept":["a"]}})");
}

TEST(TaskOrder, ListsAreReplacedRemovedAndWrittenInTheFileFormat) {
  VaultHarness h;
  // A list key given twice is accepted and the later value wins, so "dup" becomes ["b"]. The
  // stored empty list "kept" also stays, although setting a list to empty through the command
  // removes it.
  write_text(meta(h, "task_order.json"), R"({"version":1,"lists":{"kept":[],"dup":["a"],"dup":["b"]}})");
  ASSERT_TRUE(h.call("set_task_order", {{"listKey", "tag:Work"}, {"ids", {"t1", "t2", "t3"}}}));
  // The second call replaces the whole list: t3 is gone and the new order is t2, t1.
  ASSERT_TRUE(h.call("set_task_order", {{"listKey", "tag:Work"}, {"ids", {"t2", "t1"}}}));
  // Keys are taken as they are. The lower-case key with a trailing blank is a list of its own next
  // to "tag:Work", and repeated or empty ids are stored unchanged.
  ASSERT_TRUE(h.call("set_task_order", {{"listKey", "tag:work "}, {"ids", {"x", "x", ""}}}));
  // A key with a quote, a backslash and a line break is written and then cleared under the same
  // key, so it must survive escaping in the file to be found again.
  ASSERT_TRUE(h.call("set_task_order", {{"listKey", "\"q\\ä\n"}, {"ids", {"y"}}}));
  ASSERT_TRUE(h.call("set_task_order", {{"listKey", "\"q\\ä\n"}, {"ids", json::array()}}));
  // Clearing a list that does not exist succeeds and leaves no empty entry behind.
  ASSERT_TRUE(h.call("set_task_order", {{"listKey", "never"}, {"ids", json::array()}}));
  // The exact bytes are fixed: two blanks of indent, keys sorted by byte value and no line break
  // at the end. "tag:Work" comes before "tag:work " because upper-case letters sort first.
  EXPECT_EQ(read_text(meta(h, "task_order.json")),
            "{\n"
            "  \"version\": 1,\n"
            "  \"lists\": {\n"
            "    \"dup\": [\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"kept\": [],\n"
            "    \"tag:Work\": [\n"
            "      \"t2\",\n"
            "      \"t1\"\n"
            "    ],\n"
            "    \"tag:work \": [\n"
            "      \"x\",\n"
            "      \"x\",\n"
            "      \"\"\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(h.ok("get_task_order")["lists"]["tag:Work"], json({"t2", "t1"}));
}

TEST(TaskOrder, BadArgumentsChangeNothing) {
  VaultHarness h;
  // In turn: ids missing, ids null, a number among the ids, and listKey missing.
  for (json args : {json{{"listKey", "a"}}, json{{"listKey", "a"}, {"ids", nullptr}},
                    json{{"listKey", "a"}, {"ids", {"x", 1}}}, json{{"ids", {"x"}}}}) {
    EXPECT_TRUE(h.error("set_task_order", args).starts_with("invalid args `")) << args.dump();
  }
  // Arguments are checked before anything is written, so not even the folder appears.
  EXPECT_FALSE(std::filesystem::exists(h.root / ".nimbra"));
}

// One bad list is enough to refuse the whole file; the good ones are not salvaged. The member
// "lists" may not occur twice either, unlike a list key inside it.
TEST(TaskOrder, MalformedListsMakeTheWholeFileMalformed) {
  for (const char* text : {R"({"version":1,"lists":{"a":["x",null]}})", R"({"version":1,"lists":{"a":["x",3]}})",
                           R"({"version":1,"lists":{"a":"x"}})", R"({"version":1,"lists":[]})",
                           R"({"version":1,"lists":{},"lists":{}})"}) {
    EXPECT_FALSE(task_order::parse(text).has_value()) << text;
  }
  // JSON whitespace around the object is fine, a missing "lists" means no lists, and version 0 is
  // in range.
  auto only_version = task_order::parse(" \t\r\n{\"version\":0}\n");
  ASSERT_TRUE(only_version.has_value());
  EXPECT_EQ(*only_version, (task_order::TaskOrder{0, {}}));
}

TEST(ContextMetadata, CommandsWorkOnLowerCasedKeys) {
  VaultHarness h;
  // Each changing command answers with the complete record, so the tests can check the effect from
  // the reply without reading again.
  auto tags = [&](const char* cmd, json args) { return h.ok(cmd, std::move(args))["tags"]; };
  EXPECT_EQ(tags("set_context_emoji", {{"tag", "Work"}, {"emoji", "💼"}}), (json{{"work", {{"emoji", "💼"}}}}));
  EXPECT_EQ(tags("set_context_icon", {{"tag", "WORK"}, {"icon", "briefcase"}}),
            (json{{"work", {{"emoji", "💼"}, {"icon", "briefcase"}}}}));
  // Clearing one field keeps the entry while another is left ...
  EXPECT_EQ(tags("set_context_emoji", {{"tag", "WORK"}, {"emoji", ""}}), (json{{"work", {{"icon", "briefcase"}}}}));
  // ... and removes it with the last one.
  EXPECT_EQ(tags("set_context_icon", {{"tag", "work"}, {"icon", ""}}), json::object());
  // Clearing a tag without an entry creates none but still writes the file.
  std::filesystem::remove(meta(h, "context_metadata.json"));
  EXPECT_EQ(tags("set_context_icon", {{"tag", "nobody"}, {"icon", ""}}), json::object());
  EXPECT_TRUE(std::filesystem::exists(meta(h, "context_metadata.json")));
  // Blanks are a value, not a clear; the empty tag is a key like any other.
  EXPECT_EQ(tags("set_context_emoji", {{"tag", ""}, {"emoji", " "}}), (json{{"", {{"emoji", " "}}}}));
  // Full lower-casing: a final capital sigma becomes a final sigma.
  EXPECT_TRUE(tags("register_context", {{"tag", "ΟΔΟΣ"}}).contains("οδος"));
}

// Commands lower-case their tag, but keys read from the file keep their spelling. A hand-written
// "Work" is thus out of the commands' reach and lives on beside "work".
TEST(ContextMetadata, RegistrationsAndOrders) {
  VaultHarness h;
  write_text(meta(h, "context_metadata.json"),
             R"({"version":1,"tags":{"Work":{"order":9},"home":{"emoji":"🏠"},"x":{"order":null}}})");
  // Registering creates an entry without fields, and for a tag that is already known it changes
  // nothing, as the next line shows.
  EXPECT_EQ(h.ok("register_context", {{"tag", "Errands"}})["tags"]["errands"], json::object());
  EXPECT_EQ(h.ok("register_context", {{"tag", "home"}})["tags"]["home"], (json{{"emoji", "🏠"}}));
  // The pairs are applied one after the other, so "Home" with 2 is overwritten by "HOME" with 5
  // once both are lower-cased. An order of 0 is a real value, not a way to clear.
  auto after = h.ok("set_context_orders", {{"orders", json::array({json::array({"Home", 2}), json::array({"work", 0}),
                                                                   json::array({"HOME", 5})})}})["tags"];
  // The null order of "x" reads as no order, and its now empty entry is kept. "Work" still has 9,
  // while the new "work" got 0.
  EXPECT_EQ(after, (json{{"Work", {{"order", 9}}},
                         {"errands", json::object()},
                         {"home", {{"emoji", "🏠"}, {"order", 5}}},
                         {"work", {{"order", 0}}},
                         {"x", json::object()}}));
  // Fields that are not set are left out rather than written as null, and an entry without fields
  // is written as {}.
  EXPECT_EQ(read_text(meta(h, "context_metadata.json")),
            "{\n"
            "  \"version\": 1,\n"
            "  \"tags\": {\n"
            "    \"Work\": {\n"
            "      \"order\": 9\n"
            "    },\n"
            "    \"errands\": {},\n"
            "    \"home\": {\n"
            "      \"emoji\": \"🏠\",\n"
            "      \"order\": 5\n"
            "    },\n"
            "    \"work\": {\n"
            "      \"order\": 0\n"
            "    },\n"
            "    \"x\": {}\n"
            "  }\n"
            "}");
  // Clearing the icon of a bare registration removes it.
  EXPECT_FALSE(h.ok("set_context_icon", {{"tag", "errands"}, {"icon", ""}})["tags"].contains("errands"));
}

TEST(ContextMetadata, BadOrdersAreArgumentErrors) {
  VaultHarness h;
  // An order must be a whole number from 0 to 4294967295, and each item exactly a pair of text and
  // number. The last three texts are not lists at all.
  for (const char* orders : {R"([["a",-1]])", R"([["a",1.5]])", R"([["a",4294967296]])", R"([["a"]])", R"([["a",1,2]])",
                             R"([[1,1]])", R"(["a"])", R"("a")", R"({"a":1})", "null"}) {
    EXPECT_TRUE(h.error("set_context_orders", {{"orders", json::parse(orders)}}).starts_with("invalid args `orders`"))
        << orders;
  }
  EXPECT_TRUE(h.error("set_context_emoji", {{"tag", "a"}, {"emoji", nullptr}}).starts_with("invalid args `emoji`"));
  // Checked before the next call, because that one is accepted: an empty list of orders is valid
  // and changes no tag.
  EXPECT_FALSE(std::filesystem::exists(h.root / ".nimbra"));
  EXPECT_EQ(h.ok("set_context_orders", {{"orders", json::array()}})["tags"], json::object());
}

TEST(ContextMetadata, MalformedEntries) {
  // Within an entry a field of the wrong type or given twice spoils the whole file. A tag given
  // twice does not, as the parse below shows.
  for (const char* text : {R"({"version":1,"tags":{"a":{"order":-1}}})", R"({"version":1,"tags":{"a":{"order":1.5}}})",
                           R"({"version":1,"tags":{"a":{"order":"1"}}})", R"({"version":1,"tags":{"a":{"emoji":1}}})",
                           R"({"version":1,"tags":{"a":{"icon":{}}}})", R"({"version":1,"tags":{"a":[]}})",
                           R"({"version":1,"tags":{"a":{"emoji":"x","emoji":"y"}}})", R"({"version":1,"tags":[]})"}) {
    EXPECT_FALSE(context_metadata::parse(text).has_value()) << text;
  }
  auto ok = context_metadata::parse(R"({"version":1,"tags":{"a":{"emoji":""},"b":{"icon":null},"a":{"icon":"i"}}})");
  ASSERT_TRUE(ok.has_value());
  // The later "a" replaces the earlier one as a whole. Its fields are not merged, so the emoji is
  // absent and not an empty string.
  EXPECT_EQ(ok->tags.at("a"), (context_metadata::ContextEntry{std::nullopt, "i", std::nullopt}));
  EXPECT_TRUE(ok->tags.at("b").empty());
  // An empty emoji in the file is kept as a value. Only the command reads an empty string as a
  // request to clear.
  auto empty_kept = context_metadata::parse(R"({"version":1,"tags":{"a":{"emoji":""}}})");
  EXPECT_EQ(empty_kept->tags.at("a").emoji, "");
}

// Both names are lower-cased before they are compared or looked up, and the record is changed in
// place.
TEST(ContextMetadata, RenameOrMerge) {
  using context_metadata::ContextEntry;
  using context_metadata::RenameOutcome;
  const ContextEntry work{"💼", std::nullopt, 3};
  const ContextEntry home{std::nullopt, "house", std::nullopt};
  struct Case {
    const char* from;
    const char* to;
    RenameOutcome outcome;
    std::map<std::string, ContextEntry> after;
  } cases[] = {
      {"Work", "work", RenameOutcome::NoSourceEntry, {{"work", work}, {"home", home}}},
      {"ghost", "work", RenameOutcome::NoSourceEntry, {{"work", work}, {"home", home}}},
      {"WORK", "Home", RenameOutcome::Merged, {{"home", home}}},
      {"Work", "Job", RenameOutcome::Renamed, {{"job", work}, {"home", home}}},
  };
  for (const auto& c : cases) {
    // A fresh record for every case, since the call changes it. On a merge the target wins
    // entirely: "home" keeps its icon and takes neither the emoji nor the order 3 of "work".
    context_metadata::ContextMetadata record{1, {{"work", work}, {"home", home}}};
    EXPECT_EQ(context_metadata::rename_or_merge_tag(record, c.from, c.to), c.outcome) << c.from << " -> " << c.to;
    EXPECT_EQ(record.tags, c.after) << c.from << " -> " << c.to;
  }
  context_metadata::ContextMetadata record{1, {{"work", work}}};
  // The result tells whether an entry was removed, so an unknown tag gives false and is not an
  // error.
  EXPECT_FALSE(context_metadata::remove_tag(record, "home"));
  EXPECT_TRUE(context_metadata::remove_tag(record, "Work"));
  EXPECT_TRUE(record.tags.empty());
  EXPECT_EQ(context_metadata::to_string(RenameOutcome::Merged), "merged");
  EXPECT_EQ(context_metadata::to_string(RenameOutcome::NoSourceEntry), "noSourceEntry");
  EXPECT_EQ(context_metadata::to_string(RenameOutcome::Renamed), "renamed");
}

TEST(AreaMetadata, ColoursByLowerCasedName) {
  VaultHarness h;
  // Entries without a colour, or with a null one, are valid and are kept through every write below
  // as empty objects.
  write_text(meta(h, "area_metadata.json"), R"({"version":1,"areas":{"old":{},"gone":{"color":null}}})");
  auto areas = [&](const char* name, const char* color) {
    return h.ok("set_area_color", {{"name", name}, {"color", color}})["areas"];
  };
  areas("Health", "#f00");
  // The second spelling reaches the same entry, so the colour is replaced and no second area
  // appears.
  EXPECT_EQ(areas("HEALTH", "#0f0")["health"], (json{{"color", "#0f0"}}));
  // Blanks are not trimmed, neither from the name nor from the colour, so this makes a separate
  // area.
  EXPECT_EQ(areas("Health ", " ")["health "], (json{{"color", " "}}));
  EXPECT_EQ(areas("nobody", ""), (json{{"gone", json::object()},
                                       {"health", {{"color", "#0f0"}}},
                                       {"health ", {{"color", " "}}},
                                       {"old", json::object()}}));
  // Clearing the colour removes the area's entry, while "health " with its blank is a different
  // key and stays in the file.
  EXPECT_FALSE(areas("health", "").contains("health"));
  EXPECT_EQ(read_text(meta(h, "area_metadata.json")),
            "{\n"
            "  \"version\": 1,\n"
            "  \"areas\": {\n"
            "    \"gone\": {},\n"
            "    \"health \": {\n"
            "      \"color\": \" \"\n"
            "    },\n"
            "    \"old\": {}\n"
            "  }\n"
            "}");
  for (const char* text : {R"({"version":1,"areas":{"a":{"color":1}}})", R"({"version":1,"areas":{"a":"red"}})",
                           R"({"version":1,"areas":{"a":{"color":"x","color":"y"}}})"}) {
    EXPECT_FALSE(area_metadata::parse(text).has_value()) << text;
  }
  // A file with a version alone is valid and holds no areas.
  EXPECT_TRUE(area_metadata::parse(R"({"version":3})")->areas.empty());
}

}  // namespace
}  // namespace nimbra
