/*
 * Pins the shell's allow-list from both sides, with operations and URLs that must pass and near
 * misses that must not, streaming the entry so a failure names it.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace nimbra::shell {
namespace {

TEST(ShellPermissions, OnlyThePagesOperationsAreGranted) {
  for (const char* op :
       {"dialog:open", "dialog:save", "dialog:message", "opener:open_url", "process:exit", "process:restart",
        "window:destroy", "updater:check", "updater:download_and_install", "resources:close"}) {
    EXPECT_TRUE(operation_granted(op)) << op;
  }
  // A grant covers one exact name: opener:open_path stays refused beside the granted
  // opener:open_url, and a capital letter or trailing space is enough to miss.
  for (const char* op : {"webview:toggle_devtools", "opener:open_path", "tray:new", "menu:new", "menu:set_as_app_menu",
                         "window:set_title", "Dialog:open", "dialog:open ", ""}) {
    EXPECT_FALSE(operation_granted(op)) << op;
  }
  EXPECT_EQ(operation_refused_message("opener:open_path"), "shell operation opener:open_path is not allowed");
}

TEST(ShellPermissions, OpenerTakesMailTelAndWebUrlsOnly) {
  for (const char* url : {"mailto:a@example.org", "tel:+4930123", "http://example.org/", "https://example.org/x?y"}) {
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org", "nimbra://localhost/",
                          "/usr/bin/xterm", "httpx://a", "http:/a", ""}) {
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  }
}

}  // namespace
}  // namespace nimbra::shell
