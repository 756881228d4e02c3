// A vault as a hostile sender would shape it: folders swapped for links while
// they are listed or served, notes far larger than any note, a note of one
// word repeated. Each case asserts the refusal or skip and that nothing
// outside the vault changed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/asset_scope.hpp"
#include "indexing/index_sync.hpp"
#include "nb_vault/note_file.hpp"
#include "support/exchange_loop.hpp"
#include "support/live_vault.hpp"
#include "support/log_capture.hpp"
#include "support/tree_snapshot.hpp"

namespace nimbra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs `body` on a thread of its own and fails the test when it has not
// ended within `limit` (generous: only a hang should reach it).
template <class F>
auto within(std::chrono::seconds limit, F body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << limit.count() << " s";
    std::abort();  // the hung thread cannot be joined
  }
  return done.get();
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const fs::path& p, uint64_t size) {
  write_text(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0) << p;
}

// ---- check-then-use races -----------------------------------------------------

// Two folders beside the vault: "outside" with a name no reply may show.
struct Outside {
  TempDir tmp;
  fs::path vault = tmp.path() / "vault";
  fs::path outside = tmp.path() / "outside";
  Outside() {
    write_text(vault / "keep.md", "inside\n");
    write_text(outside / "SECRET-outside.md", "secret\n");
    write_text(outside / "secret.png", "outside bytes");
  }
};

TEST(HostileRaces, ListTreeNeverShowsWhatASwappedLinkLeadsTo) {
  Outside o;
  VaultHarness h;
  h.open(o.vault);
  write_text(o.vault / "swap" / "inside-only.md", "x");
  fs::create_directory_symlink(o.outside, o.vault / "swap-link");
  const auto before = tree_snapshot(o.outside);

  ExchangeLoop loop(o.vault / "swap", o.vault / "swap-link");
  for (int round = 0; round < 40; ++round) {
    auto tree = within(60s, [&] { return h.call("list_tree"); });
    ASSERT_TRUE(tree) << tree.error().dump();
    const std::string text = tree->dump();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << "round " << round << ": " << text;
    EXPECT_EQ(text.find("secret.png"), std::string::npos) << "round " << round;
  }
  EXPECT_GT(loop.swaps(), 0u);
  EXPECT_EQ(tree_snapshot(o.outside), before);
}

// The asset scheme's file, swapped for a link out of the vault and for a
// named pipe: what is served is the vault's file or nothing, and opening never
// waits on the pipe.
TEST(HostileRaces, AssetsServeTheVaultsFileOrNothing) {
  Outside o;
  write_text(o.vault / "img.png", "inside bytes");
  fs::create_symlink(o.outside / "secret.png", o.vault / "evil");
  ASSERT_EQ(::mkfifo((o.vault / "pipe").c_str(), 0644), 0);
  asset_scope::AssetScope scope;
  ASSERT_TRUE(scope.allow_dir(o.vault));
  const auto before = tree_snapshot(o.outside);

  for (const char* swapped_with : {"evil", "pipe"}) {
    SCOPED_TRACE(swapped_with);
    size_t served = 0, refused = 0;
    {
      ExchangeLoop loop(o.vault / "img.png", o.vault / swapped_with, 2ms);
      within(120s, [&] {
        // On a busy machine the swapper may sleep far longer than asked: go on
        // until both outcomes were seen over a number of swaps (or 60 s).
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (int round = 0; round < 400 || loop.swaps() < 20 || !served || !refused; ++round) {
          if (std::chrono::steady_clock::now() > until) break;
          auto asset = scope.open(o.vault / "img.png");
          if (!asset) {
            ++refused;
            continue;
          }
          ++served;
          struct stat st;
          ASSERT_EQ(::fstat(asset->fd.get(), &st), 0);
          ASSERT_TRUE(S_ISREG(st.st_mode));
          char buf[64] = {};
          const ssize_t n = ::read(asset->fd.get(), buf, sizeof buf);
          ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "inside bytes");
          EXPECT_EQ(asset->path, fs::canonical(o.vault) / (asset->path.filename()));
        }
      });
      EXPECT_GT(loop.swaps(), 0u);
    }
    // An odd number of swaps leaves the file under the other name.
    if (!fs::is_regular_file(fs::symlink_status(o.vault / "img.png"))) {
      ASSERT_EQ(::renameat2(AT_FDCWD, (o.vault / "img.png").c_str(), AT_FDCWD, (o.vault / swapped_with).c_str(),
                            RENAME_EXCHANGE),
                0);
    }
    EXPECT_GT(served, 0u);  // the file itself is still served between the swaps
    EXPECT_GT(refused, 0u);
  }
  EXPECT_EQ(tree_snapshot(o.outside), before);
}

// ---- oversized notes ---------------------------------------------------------

TEST(HostileNotes, AnOversizedNoteIsSkippedAndEveryOtherNoteIndexed) {
  struct Case {
    const char* name;
    uint64_t size;
  };
  const Case cases[] = {
      {"one byte over the bound", nb_vault::note_file::kMaxNoteBytes + 1},
      {"64 GiB", uint64_t{64} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outside o;
    LiveVault v(false);
    write_text(v.root / "a.md", "- [ ] first\n");
    write_text(v.root / "z" / "b.md", "- [ ] second\n");
    sparse_file(v.root / "k.md", c.size);
    fs::create_directory_symlink(o.outside, v.root / "out");
    const auto before = tree_snapshot(o.outside);

    LogCapture log({"nb_vault::scan"});
    auto scan = within(120s, [&] { return v.h.call("scan_vault"); });
    ASSERT_TRUE(scan) << scan.error().dump();
    EXPECT_EQ(v.indexed_paths(), (Strings{"a.md", "z/b.md"}));
    const auto skipped = log.matching("k.md");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("file is too large"), std::string::npos) << skipped[0];

    const std::string read = within(60s, [&] { return v.h.error("read_file_content", {{"path", "k.md"}}); });
    EXPECT_NE(read.find("file is too large"), std::string::npos) << read;

    // A watcher batch holding the note indexes the others.
    write_text(v.root / "a.md", "- [ ] first, changed\n");
    write_text(v.root / "c.md", "- [ ] third\n");
    const std::vector<nb_vault::VaultChange> batch{{"a.md", nb_vault::ChangeKind::Upsert},
                                                   {"k.md", nb_vault::ChangeKind::Upsert},
                                                   {"c.md", nb_vault::ChangeKind::Upsert}};
    auto applied = within(60s, [&] { return indexing::apply_changes(v.h.state, v.root, batch); });
    ASSERT_TRUE(applied) << applied.error().chain();
    EXPECT_EQ(v.indexed_paths(), (Strings{"a.md", "c.md", "z/b.md"}));
    EXPECT_EQ(v.indexed_tasks("a.md"), Strings{"1:- [ ] first, changed"});
    EXPECT_EQ(tree_snapshot(o.outside), before);
  }
}

// An operation that goes through every note leaves a note over the bound
// out, byte for byte as it was, and does its work in all the others; its log
// names the note once. A copy of such a file is whole.
TEST(HostileNotes, OperationsOverEveryNoteLeaveAnOversizedNoteAsItIs) {
  // The link and the tag come first, so each operation would change it.
  std::string big = "[[a]]\n- [ ] big #calls\n";
  big.resize(nb_vault::note_file::kMaxNoteBytes + 1, 'x');
  const std::string a = "- [ ] first #calls\n";
  const std::string b = "[[a]]\n- [ ] second #calls\n";
  struct Case {
    const char* name;
    json args;
    std::string note;  // vault-relative
    std::string after;
  };
  const Case cases[] = {
      {"rename_path", {{"from", "a.md"}, {"toName", "c.md"}}, "z/b.md", "[[c]]\n- [ ] second #calls\n"},
      {"rename_tag", {{"oldTag", "calls"}, {"newTag", "phone"}}, "z/b.md", "[[a]]\n- [ ] second #phone\n"},
      {"delete_tag",
       {{"tag", "calls"}, {"transferTo", "phone"}, {"moveToInbox", false}},
       "a.md",
       "- [ ] first #phone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveVault v(false);
    write_text(v.root / "a.md", a);
    write_text(v.root / "z" / "b.md", b);
    write_text(v.root / "big.md", big);
    ASSERT_TRUE(v.h.call("scan_vault"));
    LogCapture log({"nb_vault::note_file"});
    auto r = within(120s, [&] { return v.h.call(c.name, c.args); });
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ(read_text(v.root / c.note), c.after);
    EXPECT_TRUE(read_text(v.root / "big.md") == big) << "the oversized note changed";
    const auto skipped = log.matching("big.md");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("file is too large"), std::string::npos) << skipped[0];
  }

  LiveVault v(false);
  write_text(v.root / "big.md", big);
  auto copied = within(120s, [&] { return v.h.call("duplicate_file", {{"path", "big.md"}}); });
  ASSERT_TRUE(copied) << copied.error().dump();
  EXPECT_EQ((*copied)["path"], "big 2.md");
  EXPECT_TRUE(read_text(v.root / "big 2.md") == big) << "the copy differs";
  EXPECT_TRUE(read_text(v.root / "big.md") == big);
}

// A note of one word repeated gave FTS5's snippet minutes of work per query.
TEST(HostileNotes, SearchingARepetitiveNoteAnswersWithABoundedSnippet) {
  LiveVault v(false);
  std::string text;
  while (text.size() < (1u << 20)) text += "zebra ";
  write_text(v.root / "zebras.md", text);
  write_text(v.root / "other.md", "one zebra only\n");
  ASSERT_TRUE(v.h.call("scan_vault"));

  const json hits = within(120s, [&] { return v.h.ok("search_fulltext", {{"query", "zebra"}}); });
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& hit : hits) {
    const std::string snippet = hit["snippet"];
    EXPECT_NE(snippet.find("\x02zebra\x03"), std::string::npos) << snippet;
    EXPECT_LT(snippet.size(), 600u) << hit["path"];
  }
}

}  // namespace
}  // namespace nimbra::testing
