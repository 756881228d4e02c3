/*
 * Checks how the resolve_vault_path command decides whether a path lies in the open vault and what
 * relative name it reports. The test builds a vault, a sibling folder and links between them on
 * disk, asks once before a vault is set, then opens the vault through a link and runs a table of
 * paths against it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "commands/dispatcher.hpp"
#include "nb_vault/watcher.hpp"
#include "support/dispatch_harness.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using json = nlohmann::ordered_json;
using namespace std::string_literals;

TEST(ResolveVaultPath, TellsWhetherAPathLiesInTheOpenVault) {
  TempDir tmp;
  const fs::path vault = tmp.path() / "vault";
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(vault / "Sub");
  fs::create_directories(elsewhere);
  std::ofstream(vault / "Sub" / "n.md") << "x";
  // The name is an A followed by a combining diaeresis (U+0308), while the table expects the
  // single letter U+00C4, so rel comes back in composed form.
  std::ofstream(vault / "A\xCC\x88.md") << "x";
  std::ofstream(elsewhere / "o.md") << "x";
  fs::create_symlink(elsewhere / "o.md", vault / "out.md");
  // The vault is opened through a link, as a folder under a linked system path would be.
  const fs::path linked = tmp.path() / "linked";
  fs::create_symlink(vault, linked);

  testing::DispatchHarness h;
  auto no_vault = h.call("resolve_vault_path", {{"path", (vault / "Sub/n.md").string()}});
  ASSERT_TRUE(no_vault && *no_vault);
  EXPECT_EQ(**no_vault, (json{{"inside", false}, {"rel", nullptr}}));

  h.state.set_vault(*nb_core::VaultDir::open(linked), nb_index::Connection(), nullptr, nullptr);
  struct Case {
    fs::path path;
    json rel;  // null: outside
  };
  // An empty rel still means inside: it is the vault root itself. The path with "2" appended
  // shares the vault's text prefix yet is outside, so comparing strings would not do. The s suffix
  // keeps the NUL byte inside the string.
  const Case cases[] = {
      {vault, ""},
      {linked, ""},
      {vault / "Sub/n.md", "Sub/n.md"},
      {linked / "Sub/./n.md", "Sub/n.md"},
      {vault / "Sub/../Sub/n.md", "Sub/n.md"},
      {vault / "A\xCC\x88.md", "\xC3\x84.md"},
      {vault / "out.md", nullptr},
      {elsewhere / "o.md", nullptr},
      {vault.string() + "2", nullptr},
      {(vault / "Sub/n.md").string() + "\0/../../../elsewhere"s, nullptr},
      // Missing paths cannot be resolved; their ".." pieces still lead out.
      {vault / "missing/../../elsewhere/o.md", nullptr},
      {vault / "Sub/missing/../../../x.md", nullptr},
      {vault / "missing/..dots.md", "missing/..dots.md"},
  };
  for (const Case& c : cases) {
    auto r = h.call("resolve_vault_path", {{"path", c.path.string()}});
    ASSERT_TRUE(r && *r) << c.path;
    json want = c.rel.is_null() ? json{{"inside", false}, {"rel", nullptr}} : json{{"inside", true}, {"rel", c.rel}};
    EXPECT_EQ(**r, want) << c.path;
  }

  // A missing argument still gives an outer result; the error sits in the inner one.
  auto missing_arg = h.call("resolve_vault_path");
  ASSERT_TRUE(missing_arg && !*missing_arg);
  EXPECT_TRUE(missing_arg->error().get<std::string>().starts_with("invalid args `path`"));
}

}  // namespace
}  // namespace nimbra::commands
