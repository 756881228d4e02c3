// The board pictures on real vaults: import from disk, removal, the credits
// file, the stored download, and what may never happen outside the vault.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "backgrounds/background_store.hpp"
#include "nb_core/fs.hpp"
#include "settings/vault_init.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

using backgrounds::BackgroundMeta;
using backgrounds::Board;
using Json = nlohmann::ordered_json;

// A vault, a folder beside it for the user's pictures, and the path of the vault's backgrounds
// folder. `h` has to stay the first member because the two paths are built from it. The
// backgrounds folder is not created here, so a test can tell whether a command made it.
struct BackgroundVault {
  VaultHarness h;
  fs::path outside = h.tmp.path() / "pictures";
  fs::path folder = h.root / ".nimbra" / "backgrounds";

  BackgroundVault() { fs::create_directories(outside); }

  // A picture the user chose in the open dialog.
  fs::path chosen(const std::string& name, std::string_view bytes = "picture bytes") {
    write_text(outside / name, bytes);
    // Import accepts only paths recorded here; a file that merely exists on disk is refused.
    h.state.handed_over().add(outside / name);
    return outside / name;
  }
  Json import_args(const fs::path& source, const std::string& board, const std::string& ext) {
    return {{"sourcePath", source.string()}, {"board", board}, {"ext", ext}};
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // Iterating a missing folder would throw; here it counts as having no files.
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  Json backgrounds_setting() const {
    // Loaded anew on each call, so it shows what a command really stored in the vault.
    auto s = vault_init::load_settings(h.root);
    return Json(s->backgrounds);
  }
  nb_core::Result<std::string> save(Board b, std::string_view bytes, const BackgroundMeta& meta) {
    // Calls the storing step directly with the open vault, so no request is made and the bytes can
    // be anything a test needs.
    return h.state.with_vault([&](OpenVault& v) { return backgrounds::save_download(v, b, bytes, meta); });
  }
};

// The values are given by position, in the order in which the credits file lists them: source,
// photo id, photographer's name, username and address, photo address, download time.
BackgroundMeta credits() {
  return {"unsplash",
          "a1",
          "Ansel Example",
          "ansel",
          "https://unsplash.com/@ansel",
          "https://unsplash.com/photos/a1",
          "2026-12-16T09:05:03.250+00:00"};
}

TEST(BackgroundImport, ReplacesAPhotoWithTheChosenFile) {
  BackgroundVault f;
  // The leading bytes matter: a download that does not start like an image is refused.
  ASSERT_TRUE(f.save(Board::Spalten, "\xFF\xD8\xFF jpeg", credits()));
  EXPECT_EQ(f.files(), (std::vector<std::string>{"spalten.jpg", "spalten.meta.json"}));

  const fs::path png = f.chosen("Blick.png", "png bytes");
  EXPECT_EQ(f.h.ok("import_background", f.import_args(png, "spalten", "png")), ".nimbra/backgrounds/spalten.png");
  // Both the old spalten.jpg and its credits must go: the credits name the photographer of a
  // picture that is no longer shown. Without them the meta command below answers null.
  EXPECT_EQ(f.files(), std::vector<std::string>{"spalten.png"});
  EXPECT_EQ(read_text(f.folder / "spalten.png"), "png bytes");
  EXPECT_EQ(f.backgrounds_setting().dump(), R"({"spalten":{"ext":"png"}})");
  EXPECT_EQ(f.h.ok("read_background_meta", {{"board", "spalten"}}), nullptr);
  f.h.state.with_vault([&](OpenVault& v) -> nb_core::Status {
    // The hash is kept under the vault-relative path and must be that of the new bytes. at()
    // throws if the import recorded nothing.
    EXPECT_EQ(v.content_hashes.at(".nimbra/backgrounds/spalten.png"), nb_core::fs::content_hash("png bytes"));
    return {};
  });

  // Again with the same extension: replaced by a rename, nothing else left.
  const fs::path again = f.chosen("Zweiter.png", "second");
  f.h.ok("import_background", f.import_args(again, "spalten", "png"));
  EXPECT_EQ(f.files(), std::vector<std::string>{"spalten.png"});
  EXPECT_EQ(read_text(f.folder / "spalten.png"), "second");
}

TEST(BackgroundImport, APictureDroppedFromTheVaultItself) {
  BackgroundVault f;
  const fs::path inside = f.h.root / "Bilder" / "Blick.webp";
  write_text(inside, "webp bytes");
  f.h.state.handed_over().add(inside);
  EXPECT_EQ(f.h.ok("import_background", f.import_args(inside, "ziele", "webp")), ".nimbra/backgrounds/ziele.webp");
  EXPECT_EQ(read_text(f.folder / "ziele.webp"), "webp bytes");
  // The source is copied, not moved, so the user's file in the vault stays where it was.
  EXPECT_EQ(read_text(inside), "webp bytes");
}

TEST(BackgroundImport, RefusalsChangeNothing) {
  BackgroundVault f;
  const fs::path png = f.chosen("Blick.png");
  // A folder with a picture's extension. It is handed over as well, so that the refusal comes from
  // the file check and not from the check of the user's choice.
  fs::create_directories(f.outside / "folder.png");
  f.h.state.handed_over().add(f.outside / "folder.png");
  const fs::path big = f.chosen("huge.png");
  // 32u << 20 is 33554432 bytes, exactly 32 MiB; one more byte is the smallest size over the
  // limit.
  fs::resize_file(big, (32u << 20) + 1);
  // Written without chosen(), so the file exists but was never handed over.
  const fs::path unchosen = f.outside / "id_rsa";
  write_text(unchosen, "secret");

  // Extension and board are matched exactly, capitals included, and the extension comes first:
  // "Spalten" with "jpeg" reports the extension, and only with "png" the board.
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {f.import_args(png, "spalten", "JPG"), "unsupported background extension: JPG"},
      {f.import_args(png, "Spalten", "jpeg"), "unsupported background extension: jpeg"},
      {f.import_args(png, "Spalten", "png"), "unknown background board: Spalten"},
      {f.import_args(unchosen, "spalten", "png"), "path was not chosen by the user: " + unchosen.string()},
      {f.import_args("Blick.png", "spalten", "png"), "path was not chosen by the user: Blick.png"},
      {f.import_args(f.outside / "folder.png", "spalten", "png"),
       "source is not a file: " + (f.outside / "folder.png").string()},
      {f.import_args(f.outside / "gone.png", "spalten", "png"),
       "path was not chosen by the user: " + (f.outside / "gone.png").string()},
      {f.import_args(big, "spalten", "png"), "image larger than 32 MiB: " + big.string()},
  };
  // The user's choice is checked before the disk: the missing gone.png is reported as not chosen.
  // A bare "Blick.png" is refused too, although a file of that name was chosen by its full path.
  for (const auto& c : cases) EXPECT_EQ(f.h.error("import_background", c.args), c.message);
  EXPECT_FALSE(fs::exists(f.h.root / ".nimbra")) << "no folder made, no settings written";

  // Once the same missing path is handed over, the call gets one check further and reports the
  // file.
  f.h.state.handed_over().add(f.outside / "gone.png");
  EXPECT_EQ(f.h.error("import_background", f.import_args(f.outside / "gone.png", "spalten", "png")),
            "source is not a file: " + (f.outside / "gone.png").string());
}

TEST(BackgroundClear, RemovesEverythingOfTheBoardOnly) {
  BackgroundVault f;
  // A board with no background in a vault without the folder.
  EXPECT_EQ(f.h.ok("clear_background", {{"board", "ziele"}}), nullptr);
  // Clearing a board that has nothing must not create the folder.
  EXPECT_FALSE(fs::exists(f.folder));
  EXPECT_EQ(f.backgrounds_setting().dump(), "{}");

  ASSERT_TRUE(f.save(Board::Ziele, "\xFF\xD8\xFF jpeg", credits()));
  f.h.ok("import_background", f.import_args(f.chosen("v.webp"), "visionen", "webp"));
  // The name begins like the board's files but ends in .tmp; clearing leaves it in place, as the
  // list below shows.
  write_text(f.folder / "ziele.png.tmp", "left by a failed import");
  EXPECT_EQ(f.h.ok("clear_background", {{"board", "ziele"}}), nullptr);
  EXPECT_EQ(f.files(), (std::vector<std::string>{"visionen.webp", "ziele.png.tmp"}));
  // The cleared board's key is gone, not set to null, and the other board's entry is untouched.
  EXPECT_EQ(f.backgrounds_setting().dump(), R"({"visionen":{"ext":"webp"}})");
  EXPECT_EQ(f.h.error("clear_background", {{"board", "Ziele"}}), "unknown background board: Ziele");
}

// `source` must be "unsplash" or "local" and `downloadedAt` must be present, though its text is
// not checked as a date: "yesterday" passes. Unknown keys and null values are left out of the
// reply. A wrong type, a repeated key, text after the object or an array in its place makes the
// whole file invalid.
TEST(BackgroundMetaFile, IsReadByItsRules) {
  BackgroundVault f;
  const fs::path meta = f.folder / "spalten.meta.json";
  struct Case {
    std::string text;
    std::optional<std::string> reply;  // none: "parse {path}"
  } cases[] = {
      {R"({"source":"unsplash","photoId":"a1","extra":{"x":1},"downloadedAt":"yesterday"})",
       R"({"source":"unsplash","photoId":"a1","downloadedAt":"yesterday"})"},
      {R"( {"source":"local","photoId":null,"downloadedAt":"t"} )"
       "\n",
       R"({"source":"local","downloadedAt":"t"})"},
      {R"({"source":"unsplash"})", std::nullopt},
      {R"({"source":"flickr","downloadedAt":"t"})", std::nullopt},
      {R"({"source":"local","downloadedAt":"t","photoUrl":5})", std::nullopt},
      {R"({"source":"local","downloadedAt":"t","downloadedAt":"u"})", std::nullopt},
      {R"({"source":"local","downloadedAt":"t"} x)", std::nullopt},
      {R"(["local","t"])", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(meta, c.text);
    if (c.reply) {
      EXPECT_EQ(f.h.ok("read_background_meta", {{"board", "spalten"}}).dump(), *c.reply) << c.text;
    } else {
      // The reply names the file and not the reason, so all malformed texts give the same error.
      EXPECT_EQ(f.h.error("read_background_meta", {{"board", "spalten"}}), "parse " + meta.string()) << c.text;
    }
  }
  // A missing file means no credits and is no error. A folder in its place is one, reported as
  // "read" instead of "parse" because no text was ever obtained.
  fs::remove(meta);
  EXPECT_EQ(f.h.ok("read_background_meta", {{"board", "spalten"}}), nullptr);
  fs::create_directory(meta);
  EXPECT_EQ(f.h.error("read_background_meta", {{"board", "spalten"}}), "read " + meta.string());
}

TEST(BackgroundDownloadStore, WritesImageCreditsAndSettings) {
  BackgroundVault f;
  // The earlier picture has another extension, so storing the .jpg does not simply overwrite it;
  // visionen.png has to be removed separately.
  f.h.ok("import_background", f.import_args(f.chosen("old.png"), "visionen", "png"));
  // Only the start of the data is examined: text after the leading bytes is stored as it came.
  auto rel = f.save(Board::Visionen, "\xFF\xD8\xFF not really a jpeg", credits());
  ASSERT_TRUE(rel) << rel.error().message();
  EXPECT_EQ(*rel, ".nimbra/backgrounds/visionen.jpg");
  EXPECT_EQ(f.files(), (std::vector<std::string>{"visionen.jpg", "visionen.meta.json"}));
  // The credits are written with two-blank indent and no final line break; the command below
  // returns the same keys in the same order.
  EXPECT_EQ(read_text(f.folder / "visionen.meta.json"), R"({
  "source": "unsplash",
  "photoId": "a1",
  "photographerName": "Ansel Example",
  "photographerUsername": "ansel",
  "photographerUrl": "https://unsplash.com/@ansel",
  "photoUrl": "https://unsplash.com/photos/a1",
  "downloadedAt": "2026-12-16T09:05:03.250+00:00"
})");
  EXPECT_EQ(f.backgrounds_setting().dump(), R"({"visionen":{"ext":"jpg"}})");
  EXPECT_EQ(f.h.ok("read_background_meta", {{"board", "visionen"}}).dump(),
            R"({"source":"unsplash","photoId":"a1","photographerName":"Ansel Example","photographerUsername":"ansel",)"
            R"("photographerUrl":"https://unsplash.com/@ansel","photoUrl":"https://unsplash.com/photos/a1",)"
            R"("downloadedAt":"2026-12-16T09:05:03.250+00:00"})");
}

TEST(BackgroundDownloadStore, ADownloadThatIsNoImageIsNotSaved) {
  BackgroundVault f;
  f.h.ok("import_background", f.import_args(f.chosen("old.png"), "spalten", "png"));
  // A sign-in page instead of a picture, an empty reply, a start cut off after two bytes, and a
  // RIFF file whose type is not WEBP. The last one shows that "RIFF" alone is not enough.
  for (std::string_view bytes :
       {std::string_view("<!DOCTYPE html><html><body>Bitte anmelden</body></html>"), std::string_view(""),
        std::string_view("\xFF\xD8"), std::string_view("RIFF1234WEBX")}) {
    auto refused = f.save(Board::Spalten, bytes, credits());
    ASSERT_FALSE(refused) << bytes;
    EXPECT_EQ(refused.error().message(), "the download is not a JPEG, PNG, WebP or AVIF image");
    // The board keeps what it had.
    EXPECT_EQ(f.files(), std::vector<std::string>{"spalten.png"});
    // The settings must keep "png" as well, or they would name a file that was never written.
    EXPECT_EQ(f.backgrounds_setting().dump(), R"({"spalten":{"ext":"png"}})");
  }
  // The four bytes before `ftyp` and the four after `RIFF` are sizes and may hold any value, so
  // the check has to look past them. The first literal is split because `\x1C` followed directly
  // by the letter f would be read as one longer hex escape. None of the bytes is zero, which would
  // end the string_view early.
  for (std::string_view bytes : {std::string_view("\x01\x02\x03\x1C"
                                                  "ftypavif...."),
                                 std::string_view("RIFF\x04\x01\x02\x03WEBPVP8 ")})
    EXPECT_TRUE(backgrounds::is_image(bytes)) << bytes;
}

TEST(BackgroundDownloadStore, PlantedLinksAreReplacedNeverWrittenThrough) {
  BackgroundVault f;
  fs::create_directories(f.folder);
  const fs::path victim = f.outside / "bashrc";
  const fs::path hard_victim = f.outside / "profile";
  write_text(victim, "keep me");
  write_text(hard_victim, "keep me too");
  // Links lie at the final credits name and at both temporary names; opening any of them for
  // writing would change the file outside the vault.
  fs::create_symlink(victim, f.folder / "spalten.meta.json");
  fs::create_symlink(victim, f.folder / "spalten.jpg.tmp");
  fs::create_symlink(victim, f.folder / "spalten.meta.json.tmp");
  // A hard link cannot be recognised as a link: spalten.jpg and the outside file are the same file
  // under two names. Writing into it would change both, while renaming a new file over the name
  // leaves the outside one alone.
  ASSERT_EQ(::link(hard_victim.c_str(), (f.folder / "spalten.jpg").c_str()), 0);

  // The data starts like a PNG but is stored as spalten.jpg: a download's file name does not
  // follow its type.
  ASSERT_TRUE(f.save(Board::Spalten, "\x89PNG\r\n\x1A\n new image", credits()));
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_EQ(read_text(hard_victim), "keep me too");
  EXPECT_FALSE(fs::is_symlink(f.folder / "spalten.meta.json"));
  EXPECT_EQ(read_text(f.folder / "spalten.jpg"), "\x89PNG\r\n\x1A\n new image");
  // The temporary names are gone too, so no planted link is left in the folder.
  EXPECT_EQ(f.files(), (std::vector<std::string>{"spalten.jpg", "spalten.meta.json"}));

  // A backgrounds folder that is a link out of the vault is refused.
  BackgroundVault g;
  fs::create_directories(g.h.root / ".nimbra");
  fs::create_directory_symlink(g.outside, g.folder);
  // These bytes pass the image check, so the refusal can only come from the folder.
  auto refused = g.save(Board::Spalten, "RIFF\x04\x01\x02\x03WEBPVP8 ", credits());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "create " + g.folder.string());
  // The refusal has to come before the write, or the picture would have landed in the linked
  // folder.
  EXPECT_FALSE(fs::exists(g.outside / "spalten.jpg"));
}

TEST(BackgroundCommands, NeedAnOpenVault) {
  BackgroundVault f;
  f.h.state.close_vault();
  const fs::path png = f.chosen("a.png");
  // Board "x" and extension "y" are invalid as well, yet the reply is about the vault: that check
  // comes before the arguments' values are looked at.
  EXPECT_EQ(f.h.error("import_background", f.import_args(png, "x", "y")), "no vault open");
  EXPECT_EQ(f.h.error("clear_background", {{"board", "x"}}), "no vault open");
  EXPECT_EQ(f.h.error("read_background_meta", {{"board", "spalten"}}), "no vault open");
}

TEST(BackgroundMetaRecord, DownloadTimesAreRfc3339InUtc) {
  using namespace std::chrono;
  // The slashes build a calendar date from year, month and day; sys_days turns it into a time
  // point to which the hours, minutes and seconds are added.
  const sys_seconds base = sys_days{year{2026} / 12 / 16} + hours{9} + minutes{5} + seconds{3};
  EXPECT_EQ(backgrounds::rfc3339_utc(base), "2026-12-16T09:05:03+00:00");
  // The fraction has as many groups of three digits as it needs: none for whole seconds, three for
  // 250 ms, six for 250001 µs, nine for 7 ns.
  EXPECT_EQ(backgrounds::rfc3339_utc(base + milliseconds{250}), "2026-12-16T09:05:03.250+00:00");
  EXPECT_EQ(backgrounds::rfc3339_utc(base + microseconds{250001}), "2026-12-16T09:05:03.250001+00:00");
  // The leading zeros must be kept: without them 7 ns would read as seven tenths of a second.
  EXPECT_EQ(backgrounds::rfc3339_utc(base + nanoseconds{7}), "2026-12-16T09:05:03.000000007+00:00");
}

}  // namespace
}  // namespace nimbra::testing
