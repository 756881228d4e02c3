/*
 * Pins the JSON form of the vault's folder layout, the values of the default and two older
 * layouts, and the paths joined from them. The key names, their order and the error texts are
 * compared literally, so changing any of them in the code fails here.
 */
#include "nb_core/vault.hpp"

#include <gtest/gtest.h>

namespace nb_core::vault {
namespace {

using json = nlohmann::ordered_json;

TEST(VaultPaths, DefaultLayoutWritesTenKeysInOrderAndReadsBack) {
  nlohmann::ordered_json j = VaultPaths::defaults();
  // The comparison is on the dumped text, so it also fixes the key order, which `ordered_json`
  // keeps as inserted.
  EXPECT_EQ(j.dump(), R"({"inbox":"00_Inbox.md","projects":"01_Projekte","areas":"02_Bereiche",)"
                      R"("someday_file":"01_Projekte/Someday-Maybe/Someday-Single-Actions.md",)"
                      R"("someday_dir":"01_Projekte/Someday-Maybe","resources":"03_Referenzen","archive":"04_Archiv",)"
                      R"("single_actions":"Single Actions.md","meta_dir":".nimbra","backups_dir":".nimbra/backups"})");

  // Goes through text and back, then through both ways of reading: `from_json`, which returns an
  // error, and `get`, which throws.
  auto back = VaultPaths::from_json(json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, VaultPaths::defaults());
  EXPECT_EQ(json::parse(j.dump()).get<VaultPaths>(), VaultPaths::defaults());
}

TEST(VaultPaths, OlderLayoutsDifferOnlyWhereTheyMoved) {
  const VaultPaths d = VaultPaths::defaults();
  const VaultPaths l = VaultPaths::legacy();
  EXPECT_EQ(l.projects, "Projekte");
  EXPECT_EQ(l.areas, "Bereiche");
  EXPECT_EQ(l.someday_file, "Someday-Maybe.md");
  EXPECT_EQ(l.someday_dir, "Someday-Maybe");
  EXPECT_EQ(l.resources, "Resources");
  EXPECT_EQ(l.archive, "Archive");

  const VaultPaths q = VaultPaths::legacy_pre_someday_quasi_area();
  EXPECT_EQ(q.someday_file, "05_Someday-Maybe.md");
  EXPECT_EQ(q.someday_dir, "05_Someday-Maybe");
  // Puts the two moved values back to the defaults and compares whole records, which shows that no
  // other field differs, including one added later.
  VaultPaths q_rest = q;
  q_rest.someday_file = d.someday_file;
  q_rest.someday_dir = d.someday_dir;
  EXPECT_EQ(q_rest, d);

  for (const VaultPaths& p : {l, q}) {
    EXPECT_EQ(p.inbox, d.inbox);
    EXPECT_EQ(p.single_actions, d.single_actions);
    EXPECT_EQ(p.meta_dir, d.meta_dir);
    EXPECT_EQ(p.backups_dir, d.backups_dir);
  }
}

TEST(VaultPaths, ReadingRequiresEveryKeyAndIgnoresUnknownOnes) {
  const json full = VaultPaths::defaults();
  // Removes one key at a time from a fresh copy, so each error can only come from the key it
  // names. Both ways of reading must refuse it.
  for (const auto& [key, _] : full.items()) {
    json j = full;
    j.erase(key);
    auto r = VaultPaths::from_json(j);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message(), "missing field `" + key + "`");
    EXPECT_THROW(j.get<VaultPaths>(), nlohmann::ordered_json::exception) << key;
  }

  json extra = full;
  extra["templates"] = "x";
  auto r = VaultPaths::from_json(extra);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, VaultPaths::defaults());

  struct Bad {
    json value;
    const char* message;
  };
  json wrong_field = full;
  wrong_field["areas"] = 5;
  // The first three are not objects and fail as a whole. The last has every key, so it gets as far
  // as `areas`, and the message describes the value found there, 5, rather than the field.
  for (const Bad& b : {Bad{json::array(), "invalid type: sequence, expected struct VaultPaths"},
                       Bad{json("x"), "invalid type: string \"x\", expected struct VaultPaths"},
                       Bad{json(nullptr), "invalid type: null, expected struct VaultPaths"},
                       Bad{wrong_field, "invalid type: integer `5`, expected a string"}}) {
    auto bad = VaultPaths::from_json(b.value);
    ASSERT_FALSE(bad) << b.value.dump();
    EXPECT_EQ(bad.error().message(), b.message);
  }
}

TEST(VaultPaths, AccessorsJoinTheRecordsOwnValues) {
  const std::filesystem::path root = "/v";
  const VaultPaths d = VaultPaths::defaults();
  EXPECT_EQ(d.index_db_in(root), "/v/.nimbra/index.sqlite");

  // Values unlike the defaults show that the accessors read the record and hold no fixed names:
  // with `meta_dir` set to `.meta`, the index moves along to `/v/.meta/index.sqlite`.
  VaultPaths custom = d;
  custom.inbox = "In.md";
  custom.projects = "Projects";
  custom.areas = "Areas";
  custom.someday_file = "Later.md";
  custom.meta_dir = ".meta";
  EXPECT_EQ(custom.projects_dir_in(root), "/v/Projects");
  EXPECT_EQ(custom.areas_dir_in(root), "/v/Areas");
  EXPECT_EQ(custom.meta_dir_in(root), "/v/.meta");
  EXPECT_EQ(custom.index_db_in(root), "/v/.meta/index.sqlite");
}

}  // namespace
}  // namespace nb_core::vault
