// Revealing, opening and the cloud-folder link, with the shell's opener
// recorded instead of launching anything.

#include "commands/desktop_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/desktop_open.hpp"
#include "support/vault_harness.hpp"

namespace nimbra {
namespace {

using json = nlohmann::ordered_json;
using testing::VaultHarness;
using testing::write_text;

// Covers which path reaches the file manager and which error comes back. The list of revealed
// paths is compared whole, so an extra or reordered reveal fails the test too.
TEST(DesktopCommands, RevealShowsTheCanonicalItem) {
  VaultHarness h;
  write_text(h.root / "Notes/a.md", "x");
  // A relative link target resolves against the link's own folder, here the vault root, so link.md
  // leads to Notes/a.md. The reveal must name that file and not the link.
  std::filesystem::create_symlink("Notes/a.md", h.root / "link.md");
  EXPECT_EQ(h.ok("reveal_in_finder", {{"path", "link.md"}}), nullptr);
  // An empty path is valid here and stands for the vault root.
  EXPECT_EQ(h.ok("reveal_in_finder", {{"path", ""}}), nullptr);
  EXPECT_EQ(h.app.revealed, (std::vector<std::filesystem::path>{std::filesystem::canonical(h.root / "Notes/a.md"),
                                                                std::filesystem::canonical(h.root)}));
  EXPECT_EQ(h.error("reveal_in_finder", {{"path", "missing.md"}}), "reveal failed: No such file or directory");
  EXPECT_EQ(h.error("reveal_in_finder", {{"path", "../x"}}), "path traversal is not allowed");
  // From here on the recorded opener fails with this text, which the command appends to its own
  // prefix. Notes exists, so the error can only come from the opener.
  h.app.opener_error = "no file manager";
  EXPECT_EQ(h.error("reveal_in_finder", {{"path", "Notes"}}), "reveal failed: no file manager");
  // Still the two successful reveals: neither the refused paths nor the failed opener added an
  // entry.
  EXPECT_EQ(h.app.revealed.size(), 2u);
}

TEST(DesktopCommands, OpenDirCreatesTheFolderFirst) {
  VaultHarness h;
  EXPECT_EQ(h.ok("open_dir_in_finder", {{"path", "01_Projekte/P/Anhänge"}}), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(h.root / "01_Projekte/P/Anhänge"));
  // The second call finds the folder in place. Creating must accept that, and the folder is opened
  // again, hence two equal entries below.
  EXPECT_EQ(h.ok("open_dir_in_finder", {{"path", "01_Projekte/P/Anhänge"}}), nullptr);
  EXPECT_EQ(h.app.opened_paths, std::vector<std::string>(2, (h.root / "01_Projekte/P/Anhänge").string()));

  // A regular file blocks the folder both as the last component (file.md) and as a parent
  // (file.md/sub). Just the prefix is compared, since the rest of the message depends on the
  // system.
  write_text(h.root / "file.md", "x");
  EXPECT_TRUE(h.error("open_dir_in_finder", {{"path", "file.md"}}).starts_with("create dir failed: "));
  EXPECT_TRUE(h.error("open_dir_in_finder", {{"path", "file.md/sub"}}).starts_with("create dir failed: "));
  EXPECT_EQ(h.error("open_dir_in_finder", {{"path", "/etc"}}), "absolute paths are not allowed");
  h.app.opener_error = "boom";
  // The prefix tells the steps apart: x did not exist, its creation passed, and the opening
  // failed.
  EXPECT_EQ(h.error("open_dir_in_finder", {{"path", "x"}}), "open dir failed: boom");
  EXPECT_EQ(h.app.opened_paths.size(), 2u);
}

TEST(DesktopCommands, OpenWithDefaultNeverLaunchesAProgram) {
  VaultHarness h;
  // One harmless picture and three files refused for different reasons: an execute bit, a launcher
  // suffix and the leading bytes. The opener works until the end of the test, so each refusal
  // before that comes from the command's own check.
  write_text(h.root / "Bild.png", "\x89PNG\r\n\x1a\n");
  write_text(h.root / "run.sh", "#!/bin/sh\necho hi\n");
  std::filesystem::permissions(h.root / "run.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  // The mixed-case suffix has to be recognised as well; the file has no execute bit that could
  // cause the refusal instead.
  write_text(h.root / "Start.Desktop", "[Desktop Entry]\nExec=sh -c 'echo hi'\n");
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one. The explicit length of 20 keeps the embedded zero bytes, at which a plain
  // C string would end.
  write_text(h.root / "prog", std::string("\x7f"
                                          "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0",
                                          20));

  EXPECT_EQ(h.ok("open_with_default", {{"path", "Bild.png"}}), nullptr);
  EXPECT_EQ(h.app.opened_paths, std::vector<std::string>{(h.root / "Bild.png").string()});
  EXPECT_EQ(h.error("open_with_default", {{"path", "run.sh"}}),
            "open failed: run.sh is an executable file and is not opened");
  EXPECT_EQ(h.error("open_with_default", {{"path", "Start.Desktop"}}),
            "open failed: Start.Desktop is a program launcher and is not opened");
  // A native binary without an execute bit, known by its first bytes.
  EXPECT_TRUE(h.error("open_with_default", {{"path", "prog"}}).starts_with("open failed: prog is a program ("));
  EXPECT_EQ(h.error("open_with_default", {{"path", "../x"}}), "path traversal is not allowed");
  // Only Bild.png was handed to the opener; a refused file must never get that far.
  EXPECT_EQ(h.app.opened_paths.size(), 1u);
  h.app.opener_error = "no application";
  EXPECT_EQ(h.error("open_with_default", {{"path", "Bild.png"}}), "open failed: no application");
}

// Checks the decision on plain facts first, so content types need no real files, then the
// gathering of those facts from disk, and last the URI form.
TEST(DesktopOpen, LaunchDecision) {
  using desktop_open::FileFacts;
  struct Case {
    // The facts are, in order, the name, whether it is a regular file, whether it has an execute
    // bit, and the content type. A.DESKTOP has neither flag and no type, so its name alone must
    // bring the refusal.
    FileFacts facts;
    bool refused;
  } cases[] = {
      {{"note.md", true, false, "text/markdown"}, false},
      {{"photo.jpg", true, false, "image/jpeg"}, false},
      {{"folder", false, false, ""}, false},  // folders open in the file manager
      {{"script.sh", true, true, "application/x-shellscript"}, true},
      {{"x.md", true, true, "text/markdown"}, true},  // an execute bit alone is enough
      {{"a.desktop", true, false, "application/x-desktop"}, true},
      {{"A.DESKTOP", false, false, ""}, true},
      {{"prog", true, false, "application/x-executable"}, true},
      {{"lib.so", true, false, "application/x-sharedlib"}, true},
      {{"setup.exe", true, false, "application/x-ms-dos-executable"}, true},
      {{"tool.jar", true, false, "application/x-java-archive"}, true},
      {{"app.AppImage", true, false, "application/vnd.appimage"}, true},
      // Anything else GIO counts as executable, unless it is text or data.
      {{"start.jnlp", true, false, "application/x-java-jnlp-file"}, true},
      {{"tool.sh", true, false, "application/x-shellscript"}, true},
      {{"page.html", true, false, "text/html"}, false},
      {{"feed.xml", true, false, "application/xml"}, false},
      {{"doc.pdf", true, false, "application/pdf"}, false},
  };
  // Compares only whether there is a refusal, not its wording; the name identifies the failing
  // row.
  for (const auto& c : cases) EXPECT_EQ(desktop_open::launch_refusal(c.facts).has_value(), c.refused) << c.facts.name;

  VaultHarness h;
  write_text(h.root / "a.md", "text");
  write_text(h.root / "b", "#!/bin/sh\n");
  // Only the group's bit is added, so a check of the owner's bit alone would miss this file.
  std::filesystem::permissions(h.root / "b", std::filesystem::perms::group_exec, std::filesystem::perm_options::add);
  auto md = desktop_open::inspect(h.root / "a.md");
  EXPECT_TRUE(md.regular && !md.executable);
  EXPECT_EQ(md.name, "a.md");
  EXPECT_TRUE(desktop_open::inspect(h.root / "b").executable);
  EXPECT_FALSE(desktop_open::inspect(h.root).regular);
  // Slashes stay, while a blank, '#' and non-ASCII bytes are escaped one byte at a time: ä is two
  // bytes in UTF-8 and becomes %C3%A4. An unescaped '#' would start a fragment and cut the path
  // short.
  EXPECT_EQ(desktop_open::file_uri("/tmp/a b#ä.md"), "file:///tmp/a%20b%23%C3%A4.md");
}

TEST(DesktopCommands, OpenVaultRoot) {
  VaultHarness h;
  EXPECT_EQ(h.ok("open_vault_root"), nullptr);
  EXPECT_EQ(h.app.opened_paths, std::vector<std::string>{h.root.string()});
  h.app.opener_error = "gone";
  EXPECT_EQ(h.error("open_vault_root"), "open vault failed: gone");
  // Without a vault, each command must answer with the same error. The path "a" was never created,
  // so the vault check has to come before any lookup of the item.
  h.state.close_vault();
  EXPECT_EQ(h.error("open_vault_root"), "no vault open");
  for (const char* cmd : {"reveal_in_finder", "open_dir_in_finder", "open_with_default", "cloud_dir_link"})
    EXPECT_EQ(h.error(cmd, {{"path", "a"}}), "no vault open") << cmd;
}

// Runs the lookup on invented paths with a fake attribute reader, so neither the folders nor their
// attributes need to exist.
TEST(CloudDirLink, RecognisesDriveFoldersAndFindsTheNearestId) {
  const std::string drive = "/Users/u/Library/CloudStorage/GoogleDrive-u/My Drive";
  const std::string folders = commands::kDriveFolderPrefix;
  // Each row maps folders to attribute values. In the first, Projekte has none and Vault has
  // 1AbC_-9, which wins over "top" further up. The second drops a trailing line end from the
  // value. In the third, a value of blanks alone, a no-break space included, counts as none and
  // the climb goes on to "parent".
  struct Case {
    std::string path;
    std::map<std::string, std::string> attrs;
    json reply;
  } cases[] = {
      {drive + "/Vault/Projekte",
       {{drive + "/Vault", "1AbC_-9"}, {drive, "top"}},
       {{"kind", "gdrive"}, {"url", folders + "1AbC_-9"}}},
      {drive + "/Vault/Projekte",
       {{drive + "/Vault/Projekte", "own\n"}},
       {{"kind", "gdrive"}, {"url", folders + "own"}}},
      {drive + "/Vault",
       {{drive + "/Vault", " \t\u00a0"}, {drive, "parent"}},
       {{"kind", "gdrive"}, {"url", folders + "parent"}}},
      {drive + "/Vault", {}, {{"kind", "gdrive"}, {"url", commands::kDriveFallbackUrl}}},
      {"/home/u/GOOGLE DRIVE/v/a.md", {}, {{"kind", "gdrive"}, {"url", commands::kDriveFallbackUrl}}},
      {"/home/u/Google Drive", {{"/home/u/Google Drive", "x"}}, nullptr},  // the folder itself, no slash after it
      {"/Users/u/Documents/Vault", {{"/Users/u/Documents/Vault", "x"}}, nullptr},
      // An id that would change the URL's meaning is never used: the general address.
      {drive + "/Vault",
       {{drive + "/Vault", "x/../../evil?q=1"}},
       {{"kind", "gdrive"}, {"url", commands::kDriveFallbackUrl}}},
      {drive + "/Vault", {{drive + "/Vault", "a b"}}, {{"kind", "gdrive"}, {"url", commands::kDriveFallbackUrl}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Stands in for the real attribute lookup: it notes every folder asked, in order, and answers
    // nothing for a folder that the row does not list.
    auto reader = [&](const std::filesystem::path& p, const char* name) -> std::optional<std::string> {
      EXPECT_STREQ(name, commands::kDriveIdAttribute);
      asked.push_back(p.string());
      auto it = c.attrs.find(p.string());
      if (it == c.attrs.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(commands::cloud_dir_link(c.path, reader), c.reply) << c.path;
    // With no attributes at all, the climb must go on to "/" before the general address is used.
    // The object test comes first because indexing a null reply by key would throw.
    if (c.reply.is_object() && c.reply["url"] == commands::kDriveFallbackUrl && c.attrs.empty()) {
      EXPECT_EQ(asked.back(), "/") << c.path;
    }
    // A path outside any Drive folder must be ruled out by its name, without reading a single
    // attribute, although this row offers one.
    if (c.path.starts_with("/Users/u/Documents")) { EXPECT_TRUE(asked.empty()); }
  }
}

TEST(CloudDirLink, CommandReadsRealAttributes) {
  VaultHarness h;
  // "Google Drive" appears only in the vault's absolute location, not in the argument "Projekte",
  // so the command has to resolve the path against the root before judging it.
  auto drive_vault = h.tmp.path() / "Google Drive" / "Vault";
  std::filesystem::create_directories(drive_vault / "Projekte");
  h.open(drive_vault);
  // Linux file systems hold no attribute of that name: the lookup falls back.
  EXPECT_EQ(h.ok("cloud_dir_link", {{"path", "Projekte"}}),
            (json{{"kind", "gdrive"}, {"url", commands::kDriveFallbackUrl}}));
  // Back in the harness's usual vault, the same argument gives null, which is a normal reply and
  // not an error.
  h.open(h.root);
  EXPECT_EQ(h.ok("cloud_dir_link", {{"path", "Projekte"}}), nullptr);
  EXPECT_EQ(h.error("cloud_dir_link", {{"path", "../x"}}), "path traversal is not allowed");
}

}  // namespace
}  // namespace nimbra
