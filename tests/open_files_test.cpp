/*
 * Checks how file URLs handed to the program become paths, queued files, a pending vault or
 * dropped arguments. Files and the vault are each announced by an event and also kept until a take
 * command fetches them, so a page that starts late misses nothing. The host name is passed in
 * where URLs are judged directly, which keeps those cases independent of the machine.
 */
#include "app/open_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/app_state.hpp"
#include "support/dispatch_harness.hpp"

namespace nimbra::open_files {
namespace {

// A URL is local when its host is empty, localhost or the given name in any letter case; a port or
// user makes it foreign. Escapes are decoded byte by byte, so %FF survives as a raw byte, while
// %00 is refused because it would end a path early.
TEST(OpenFiles, FileUrlsOfThisMachineBecomePaths) {
  struct Case {
    const char* url;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"file:///home/u/Notes/a.md", "/home/u/Notes/a.md"},
      {"FILE:///x.md", "/x.md"},
      {"file:/x.md", "/x.md"},
      {"file://localhost/x.md", "/x.md"},
      {"file://MyHost/x.md", "/x.md"},
      {"file:///Mein%20Ordner/%C3%A4%2B.md", "/Mein Ordner/ä+.md"},
      {"file:///100%.md", "/100%.md"},  // a stray '%' stays
      {"file:///bad%FF.md", std::filesystem::path("/bad\xff.md")},
      {"file:///a.md?x=1#top", "/a.md"},
      {"file:///", "/"},
      {"file://otherhost/x.md", std::nullopt},
      {"file://myhost:22/x.md", std::nullopt},
      {"file://user@myhost/x.md", std::nullopt},
      {"file://myhost", std::nullopt},
      {"file:relative.md", std::nullopt},
      {"file:///a%00b.md", std::nullopt},
      {"https://example.com/a.md", std::nullopt},
      {"/home/u/a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_to_path(c.url, "myhost"), c.path) << c.url;
}

TEST(OpenFiles, ABatchIsQueuedInOrderAndAnnouncedOnce) {
  testing::DispatchHarness h;
  deliver(h.state, h.app, {"file:///v/a.md", "https://example.com/", "file:///v/b%20c.md", "file:///v/d.md"});
  auto events = h.app.events_named(kOpenFilesEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, (nlohmann::ordered_json{"/v/a.md", "/v/b c.md", "/v/d.md"}));

  // Nothing local in the batch: no event, nothing queued.
  deliver(h.state, h.app, {"https://example.com/", "file://elsewhere.test/x.md"});
  EXPECT_EQ(h.app.events_named(kOpenFilesEvent).size(), 1u);

  // The queue keeps the files for a page that was not listening yet.
  auto r = h.call("take_pending_open_files");
  // The call result has two layers, an outer one for the call and an inner one for its value,
  // hence the double dereference below.
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, (nlohmann::ordered_json{"/v/a.md", "/v/b c.md", "/v/d.md"}));

  // The user handed these over; the dropped URLs gave nothing.
  for (const char* p : {"/v/a.md", "/v/b c.md", "/v/d.md"}) EXPECT_TRUE(h.state.handed_over().contains(p)) << p;
  EXPECT_FALSE(h.state.handed_over().contains("/x.md"));
}

TEST(OpenFiles, AFolderIsTheVaultToOpenNeverAFileToImport) {
  testing::DispatchHarness h;
  // The process id keeps test processes running at the same time out of each other's folder.
  auto root = std::filesystem::temp_directory_path() / ("nb-open-folder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Vault A");
  std::filesystem::create_directories(root / "Vault B");
  { std::ofstream(root / "note.md") << "# note\n"; }
  auto url = [&](const char* name) { return "file://" + (root / name).string(); };
  // Two folders around one file: the first folder becomes the pending vault, the second is passed
  // over, and neither turns up among the files.
  deliver(h.state, h.app, {url("Vault A"), url("note.md"), url("Vault B")});

  EXPECT_EQ(h.app.events_named(kOpenVaultEvent).size(), 1u);
  EXPECT_EQ(h.state.handed_over().contains(root / "Vault A"), true);
  auto vault = h.call("take_pending_vault");
  ASSERT_TRUE(vault && vault->has_value());
  EXPECT_EQ(**vault, (root / "Vault A").string());
  // Taking the vault empties the slot, so the next take answers null; that also lets Vault B
  // become pending further down.
  EXPECT_EQ(**h.call("take_pending_vault"), nullptr);
  auto files = h.call("take_pending_open_files");
  ASSERT_TRUE(files && files->has_value());
  EXPECT_EQ(**files, (nlohmann::ordered_json{(root / "note.md").string()}));

  // Only a folder: no file event at all.
  deliver(h.state, h.app, {url("Vault B")});
  EXPECT_EQ(h.app.events_named(kOpenFilesEvent).size(), 1u);
  EXPECT_EQ(**h.call("take_pending_vault"), (root / "Vault B").string());
  std::filesystem::remove_all(root);
}

// Only the file scheme is judged: web addresses, options, plain paths and "a:b.md" pass untouched,
// while file URLs follow the same host rule as the conversion to paths.
TEST(OpenFiles, FileUrlsOfOtherMachinesAreDroppedFromTheCommandLine) {
  // The shell would make a local path of such a URL and lose the host.
  for (const char* kept : {"/home/u/a.md", "relative/b.md", "--gapplication-service", "https://example.org/page.md",
                           "file:///home/u/a.md", "file://localhost/a.md", "file://MyHost/a.md", "a:b.md"}) {
    EXPECT_TRUE(command_line_arg_allowed(kept, "myhost")) << kept;
  }
  for (const char* dropped :
       {"file://otherhost/home/u/a.md", "FILE://otherhost/a.md", "file://myhost:22/a.md", "file:relative.md"}) {
    EXPECT_FALSE(command_line_arg_allowed(dropped, "myhost")) << dropped;
  }
}

}  // namespace
}  // namespace nimbra::open_files
