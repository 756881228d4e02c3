/*
 * Sends shell commands by name through a dispatcher and checks the JSON reply or the error text
 * that comes back. The ok and error helpers unwrap a reply and record a failure if it is of the
 * other kind. Temporary data folders keep the settings file apart from the user's own, and the
 * harness records URLs in place of opening them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_settings.hpp"
#include "app/desktop_open.hpp"
#include "support/data_home.hpp"
#include "support/dispatch_harness.hpp"

namespace nimbra::commands {
namespace {

using json = nlohmann::ordered_json;
using testing::DispatchHarness;
using testing::TempDataHome;

// An empty optional means that no reply came; a filled one holds a value or an error. After a
// failure this returns null, so the test goes on, and a later comparison with nullptr may pass
// although the failure is already recorded.
json ok(const std::optional<Reply>& r) {
  EXPECT_TRUE(r.has_value()) << "not handled";
  if (!r) return json();
  EXPECT_TRUE(r->has_value()) << r->error().dump();
  return r->has_value() ? **r : json();
}

json error(const std::optional<Reply>& r) {
  EXPECT_TRUE(r.has_value()) << "not handled";
  if (!r) return json();
  EXPECT_FALSE(r->has_value()) << (**r).dump();
  return r->has_value() ? json() : r->error();
}

TEST(ShellCommands, AllAnswerBeforeTheDispatcherReturns) {
  TempDataHome home;
  DispatchHarness h;
  for (const char* name :
       {"app_info", "get_last_vault", "open_external_url", "take_pending_open_files", "take_pending_vault"}) {
    // Read right after the dispatch call, so it is true only if the callback ran inside that call.
    // A command that answered later would also write to a local that is gone.
    bool replied = false;
    ASSERT_TRUE(h.dispatcher.dispatch_command(name, json{{"url", "https://x.test"}}, [&](Reply) { replied = true; }))
        << name;
    EXPECT_TRUE(replied) << name;
  }
}

TEST(ShellCommands, AppInfoNamesTheProgramAndCreatesTheDataDirectory) {
  TempDataHome home;
  DispatchHarness h;
  EXPECT_EQ(ok(h.call("app_info")),
            (json{{"name", "Nimbra"}, {"version", "0.8.33"}, {"data_dir", home.app_dir().string()}}));
  EXPECT_TRUE(std::filesystem::is_directory(home.app_dir()));

  // With a regular file as the data home, the folder below it cannot be created, and the system's
  // own error text becomes the reply.
  std::ofstream(home.root() / "file") << "x";
  testing::ScopedEnv xdg("XDG_DATA_HOME", (home.root() / "file").string());
  EXPECT_EQ(error(h.call("app_info")), "Not a directory");
}

TEST(ShellCommands, GetLastVaultFollowsTheSettingsFile) {
  TempDataHome home;
  DispatchHarness h;
  EXPECT_EQ(ok(h.call("get_last_vault")), nullptr);
  ASSERT_TRUE(app_settings::record_opened_vault("/home/u/Vault"));
  EXPECT_EQ(ok(h.call("get_last_vault")), "/home/u/Vault");
  // Closing a vault does not forget it.
  ok(h.call("close_vault"));
  EXPECT_EQ(ok(h.call("get_last_vault")), "/home/u/Vault");
}

TEST(ShellCommands, OpenExternalUrlOpensOnlyWebLinks) {
  DispatchHarness h;
  // The prefix is compared exactly, from the first character: capital letters, a leading space or
  // a single slash are enough to refuse a link.
  for (const char* refused : {"HTTPS://example.com", "Http://example.com", "mailto:a@b.test", "file:///etc/passwd",
                              "javascript:alert(1)", " https://example.com", "https:/example.com", ""}) {
    EXPECT_EQ(error(h.call("open_external_url", {{"url", refused}})), "only http(s) urls are allowed") << refused;
  }
  // A refused link must never reach the opener, whatever the reply says.
  EXPECT_TRUE(h.app.opened.empty());

  for (const char* accepted : {"http://example.com", "https://example.com/a?b=c#d"})
    EXPECT_EQ(ok(h.call("open_external_url", {{"url", accepted}})), nullptr) << accepted;
  EXPECT_EQ(h.app.opened, (std::vector<std::string>{"http://example.com", "https://example.com/a?b=c#d"}));

  h.app.open_url_error = "no browser";
  EXPECT_EQ(error(h.call("open_external_url", {{"url", "https://example.com"}})), "open url failed: no browser");
  // The desktop's opener gives its own message only; the command adds the prefix once.
  auto gio = desktop_open::open_uri("nimbra-no-such-scheme:page");
  ASSERT_FALSE(gio);
  EXPECT_FALSE(gio.error().message().empty());
  EXPECT_EQ(gio.error().message().find("open url failed"), std::string::npos) << gio.error().message();

  EXPECT_EQ(error(h.call("open_external_url")),
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
}

TEST(ShellCommands, TakePendingOpenFilesDrainsTheQueueOnce) {
  DispatchHarness h;
  h.state.push_pending_open({"/a/one.md", "/b/zwei ä.md"});
  // The byte 0xff is not valid UTF-8 and cannot stand in JSON text, so it becomes U+FFFD in the
  // reply.
  h.state.push_pending_open({std::filesystem::path("/c/bad\xff.md")});
  EXPECT_EQ(ok(h.call("take_pending_open_files")), (json{"/a/one.md", "/b/zwei ä.md", "/c/bad\uFFFD.md"}));
  // A drained queue gives an empty array and not null.
  EXPECT_EQ(ok(h.call("take_pending_open_files")), json::array());
}

}  // namespace
}  // namespace nimbra::commands
