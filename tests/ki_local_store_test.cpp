// The local engine's store: meta.json, the search for the server program,
// what counts as installed, the catalog and the uninstall.

#include <gtest/gtest.h>

#include "local_engine/local_engine.hpp"
#include "local_engine/local_store.hpp"
#include "support/dispatch_harness.hpp"
#include "support/local_ai_home.hpp"

namespace nimbra {
namespace {

namespace le = ki::local_engine;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Reading never reports a failure: whatever is wrong with the text, the caller gets a record equal
// to a default Meta. Keys that are unknown are skipped, and a key that is absent or null leaves
// its own field empty without touching the others.
TEST(LocalStore, MetaVariantsReadAsTheRecordOrAsNothing) {
  struct Case {
    const char* text;
    le::Meta want;
  };
  const Case cases[] = {
      {R"({"modelId": "gemma-4-e4b", "other": [1, 2]})", {std::nullopt, "gemma-4-e4b", std::nullopt}},
      {R"({"engineTag": "b9870", "modelId": null, "lastPid": 4242, "lastPidStart": 99, "lastPidBoot": "b"})",
       {"b9870", std::nullopt, 4242u, 99u, "b"}},
      {R"({"modelId": 7})", {}},           // a wrong type spoils the whole record
      {R"({"lastPid": 4294967296})", {}},  // more than 32 bits
      {R"({"lastPid": -1})", {}},
      {"not json", {}},
      {"[]", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    testing::LocalAiHome home;
    home.write("meta.json", c.text);
    EXPECT_EQ(le::read_meta(home.dir()), c.want) << c.text;
  }
  // Nothing was written into this home, and a missing meta.json reads the same as a broken one.
  testing::LocalAiHome missing;
  EXPECT_EQ(le::read_meta(missing.dir()), le::Meta{});
}

TEST(LocalStore, MetaIsWrittenInKeyOrderWithoutFinalLineBreak) {
  testing::LocalAiHome home;
  le::write_meta(home.dir(), le::Meta{"b9870", "gemma-4-e4b", 12u, std::nullopt, std::nullopt});
  // Binary mode keeps the platform from translating line breaks, so the comparison sees the bytes
  // as they were written.
  std::ifstream in(home.dir() / "meta.json", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "{\n  \"engineTag\": \"b9870\",\n  \"modelId\": \"gemma-4-e4b\",\n  \"lastPid\": 12,\n"
            "  \"lastPidStart\": null,\n  \"lastPidBoot\": null\n}");
  EXPECT_EQ(le::read_meta(home.dir()).model_id, "gemma-4-e4b");
}

TEST(LocalStore, ServerProgramIsFoundAtMostFourFoldersDown) {
  struct Case {
    const char* rel;
    bool found;
  };
  // Depth counts from the folder engine/b9870: a/b/c/d/llama-server has four folders above it and
  // is found, a/b/c/d/e/llama-server has five and is not. The name must match in case as well.
  const Case cases[] = {
      {"llama-server", true},         {"build/bin/llama-server", true},
      {"a/b/c/d/llama-server", true}, {"a/b/c/d/e/llama-server", false},
      {"bin/Llama-Server", false},
  };
  // Each case gets a fresh home, since a server left over from an earlier case would be found in
  // its place.
  for (const auto& c : cases) {
    testing::LocalAiHome home;
    home.place_server(c.rel);
    auto found = le::find_server_binary(home.dir());
    EXPECT_EQ(found.has_value(), c.found) << c.rel;
    if (c.found && found) { EXPECT_EQ(*found, home.dir() / "engine/b9870" / c.rel); }
  }
  testing::LocalAiHome none;
  EXPECT_FALSE(le::find_server_binary(none.dir()));
}

TEST(LocalStore, AFolderNamedLikeTheServerIsSearchedNotReturned) {
  testing::LocalAiHome home;
  home.place_server("llama-server/llama-server");
  EXPECT_EQ(le::find_server_binary(home.dir()), home.dir() / "engine/b9870/llama-server/llama-server");
  // With nothing inside it, a folder of the right name must not pass for the program.
  testing::LocalAiHome empty_folder;
  fs::create_directories(empty_folder.dir() / "engine/b9870/llama-server");
  EXPECT_FALSE(le::find_server_binary(empty_folder.dir()));
}

TEST(LocalStore, InstalledNeedsTheExactIdTheModelFileAndTheServer) {
  const auto& spec = le::CATALOG[0];
  {
    testing::LocalAiHome home;
    home.install(json::object(), /*projector=*/false);
    // The comparison is by address: the result points into CATALOG itself and is not a copy of the
    // entry.
    ASSERT_EQ(le::installed_model(home.dir()), &spec);  // the projector is not required
    auto s = le::status();
    EXPECT_TRUE(s.installed);
    EXPECT_EQ(s.model_id, "gemma-4-e4b");
    EXPECT_EQ(s.model_label, "Gemma 4 E4B");
    EXPECT_FALSE(s.running);
  }
  {
    testing::LocalAiHome home;
    home.install();
    // Everything else is in place, so the id, which differs only in its capitals, is the one
    // reason left for the refusal.
    home.write("meta.json", R"({"modelId": "Gemma-4-E4B"})");
    EXPECT_EQ(le::installed_model(home.dir()), nullptr);
  }
  {
    testing::LocalAiHome home;
    home.install();
    fs::remove_all(home.dir() / "engine");
    EXPECT_EQ(le::installed_model(home.dir()), nullptr);
    // Absent values stay in the answer as null instead of being left out.
    EXPECT_EQ(le::to_json(le::status()).dump(),
              R"({"installed":false,"modelId":null,"modelLabel":null,"running":false})");
  }
  {
    testing::LocalAiHome home;
    home.install();
    // The file has to go first, because a folder cannot be created under a name that a file still
    // holds.
    fs::remove(home.dir() / "models" / spec.model_file);
    fs::create_directories(home.dir() / "models" / spec.model_file);  // a folder is no model file
    EXPECT_EQ(le::installed_model(home.dir()), nullptr);
  }
}

TEST(LocalStore, CommandsListTheCatalogAndUninstallTwice) {
  testing::LocalAiHome home;
  home.install();
  testing::DispatchHarness h;
  auto catalog = h.call("local_ai_catalog");
  // The reply has two layers, and both must hold before the JSON inside is read with a double
  // dereference.
  ASSERT_TRUE(catalog && *catalog);
  // The second literal needs the delimiter x, as the bracket and quote after MoE would end a plain
  // raw string.
  EXPECT_EQ((**catalog).dump(),
            R"([{"id":"gemma-4-e4b","label":"Gemma 4 E4B","bytes":5350000000,"minRamGb":16},)"
            R"x({"id":"gemma-4-26b-a4b","label":"Gemma 4 26B (MoE)","bytes":17700000000,"minRamGb":32}])x");
  auto status = h.call("local_ai_status");
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((**status)["installed"], true);

  auto first = h.call("local_ai_uninstall");
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((**first).is_null());
  EXPECT_FALSE(fs::exists(home.dir()));
  // The folder is already gone here, and the command still answers null as it did the first time,
  // so repeating an uninstall is no error.
  auto second = h.call("local_ai_uninstall");
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE((**second).is_null());
  EXPECT_EQ((**h.call("local_ai_status"))["installed"], false);
}

}  // namespace
}  // namespace nimbra
