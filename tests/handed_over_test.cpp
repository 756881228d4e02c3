// The record of outside paths the user handed over.

#include "app/handed_over.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

TEST(HandedOverPaths, OnlyTheRecordedPlaceItselfCountsAfterResolving) {
  testing::TempDir tmp;
  const auto chosen = tmp.path() / "Vault";
  const auto other = tmp.path() / "secret";
  fs::create_directories(chosen / "sub");
  fs::create_directories(other);
  fs::create_directory_symlink(chosen, tmp.path() / "to-vault");
  fs::create_directory_symlink(other, tmp.path() / "to-secret");

  HandedOverPaths record;
  record.add(chosen);
  record.add("relative/Vault");  // not a place anybody chose
  record.add("");

  struct Case {
    fs::path asked;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{
           {chosen, true},
           {chosen.string() + "/", true},
           {chosen / "sub" / "..", true},
           {tmp.path() / "to-vault", true},  // a link to the chosen folder
           {chosen / "sub", false},          // below it
           {tmp.path(), false},              // above it
           {chosen / ".." / "secret", false},
           {tmp.path() / "to-secret", false},
           {other, false},
           {"relative/Vault", false},
           {"", false},
       }) {
    EXPECT_EQ(record.contains(c.asked), c.accepted) << c.asked;
  }
}

TEST(HandedOverPaths, AChoiceStaysWhereItsLinkLedWhenItWasMade) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "Vault");
  fs::create_directories(tmp.path() / "secret");
  const auto link = tmp.path() / "link";
  fs::create_directory_symlink(tmp.path() / "Vault", link);

  HandedOverPaths record;
  record.add(link);
  record.add_all({tmp.path() / "not-yet" / "file.md"});
  // The link is turned towards another folder after the user chose it.
  fs::remove(link);
  fs::create_directory_symlink(tmp.path() / "secret", link);
  EXPECT_FALSE(record.contains(link));
  EXPECT_FALSE(record.contains(tmp.path() / "secret"));
  EXPECT_TRUE(record.contains(tmp.path() / "Vault"));
  // A path that did not exist when it was handed over counts once it does.
  fs::create_directories(tmp.path() / "not-yet");
  EXPECT_TRUE(record.contains(tmp.path() / "not-yet" / "file.md"));
}

}  // namespace
}  // namespace nimbra
