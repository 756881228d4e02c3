#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/base64.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64::encode(in), out) << in;
}

struct Images {
  VaultHarness h;
  fs::path outside = h.tmp.path() / "bilder";
  Images() { fs::create_directories(outside); }

  fs::path handed(const std::string& name, const std::string& bytes) {
    write_text(outside / name, bytes);
    h.state.handed_over().add(outside / name);
    return outside / name;
  }
  commands::Reply read(const fs::path& p) { return h.call("read_image_data_url", {{"path", p.string()}}); }
};

TEST(ImageAttachment, TypesByExtension) {
  struct Case {
    std::string name;
    std::string reply;  // the data URL, or the message
  };
  const std::vector<Case> cases = {
      {"a.png", "data:image/png;base64,Zm9v"},         {"Photo.JPG", "data:image/jpeg;base64,Zm9v"},
      {"photo.Jpeg", "data:image/jpeg;base64,Zm9v"},   {"x.gif", "data:image/gif;base64,Zm9v"},
      {"x.WEBP", "data:image/webp;base64,Zm9v"},       {"note.txt.png", "data:image/png;base64,Zm9v"},
      {"photo.heic", "Nur PNG, JPEG, WebP oder GIF."}, {"photo.svg", "Nur PNG, JPEG, WebP oder GIF."},
      {"photo.bmp", "Nur PNG, JPEG, WebP oder GIF."},  {"png", "Nur PNG, JPEG, WebP oder GIF."},
      {".png", "Nur PNG, JPEG, WebP oder GIF."},       {"photo.", "Nur PNG, JPEG, WebP oder GIF."},
  };
  Images im;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = im.read(im.handed(c.name, "foo"));
    EXPECT_EQ(r ? r->get<std::string>() : r.error().get<std::string>(), c.reply);
  }
  // Empty is fine: nothing after the comma.
  EXPECT_EQ(im.read(im.handed("empty.png", ""))->get<std::string>(), "data:image/png;base64,");
}

TEST(ImageAttachment, SizeLimit) {
  struct Case {
    size_t size;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {8388608, ""},
      {8388609, "Bild ist zu groß (8.0 MB, max. 8 MB)."},
      {9437184, "Bild ist zu groß (9.0 MB, max. 8 MB)."},
      {1ull << 33, "Bild ist zu groß (8192.0 MB, max. 8 MB)."},
  };
  Images im;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto p = im.handed("big.png", "");
    // Sparse: the size is all that is tested, nothing of it is read.
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(c.size)), 0);
    auto r = im.read(p);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->get<std::string>().size(), std::string("data:image/png;base64,").size() + 11184812);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().get<std::string>(), c.error);
    }
  }
}

TEST(ImageAttachment, ReadsOnlyWhatTheUserHandedOver) {
  Images im;
  const std::string refused = "path was not chosen by the user: ";
  auto error = [&](const fs::path& p) {
    auto r = im.read(p);
    return r ? std::string("accepted") : r.error().get<std::string>();
  };

  // A file never handed over, and a link named like a picture that leads to
  // a private file: the link is not what the user chose.
  write_text(im.outside / "id_ed25519", "PRIVATE KEY");
  write_text(im.outside / "other.png", "foo");
  EXPECT_EQ(error(im.outside / "other.png"), refused + (im.outside / "other.png").string());
  fs::create_symlink(im.outside / "id_ed25519", im.outside / "x.png");
  EXPECT_EQ(error(im.outside / "x.png"), refused + (im.outside / "x.png").string());

  // A path with ".." that resolves to a handed-over file is that file.
  auto ok = im.handed("ok.png", "foo");
  fs::create_directories(im.outside / "sub");
  EXPECT_EQ(im.read(im.outside / "sub" / ".." / "ok.png")->get<std::string>(), "data:image/png;base64,Zm9v");
  EXPECT_EQ(error("ok.png"), refused + "ok.png");

  // Handed over, but not a regular file: a pipe is refused, not waited on.
  ASSERT_EQ(::mkfifo((im.outside / "pipe.png").c_str(), 0600), 0);
  im.h.state.handed_over().add(im.outside / "pipe.png");
  EXPECT_EQ(error(im.outside / "pipe.png"), "not a regular file");
  fs::create_directories(im.outside / "folder.png");
  im.h.state.handed_over().add(im.outside / "folder.png");
  EXPECT_EQ(error(im.outside / "folder.png"), "Is a directory");
  // Handed over and gone since: the system's text; a wrong type still comes first.
  im.h.state.handed_over().add(im.outside / "gone.png");
  EXPECT_EQ(error(im.outside / "gone.png"), "No such file or directory");
  EXPECT_EQ(error(im.outside / "gone.heic"), "Nur PNG, JPEG, WebP oder GIF.");

  // No vault needed.
  im.h.state.close_vault();
  EXPECT_EQ(im.read(ok)->get<std::string>(), "data:image/png;base64,Zm9v");
}

TEST(ImageAttachment, FileInTheVaultGoesThroughTheVault) {
  Images im;
  write_text(im.h.root / "assets" / "in.png", "foo");
  im.h.state.handed_over().add(im.h.root / "assets" / "in.png");
  EXPECT_EQ(im.read(im.h.root / "assets" / "in.png")->get<std::string>(), "data:image/png;base64,Zm9v");
}

}  // namespace
}  // namespace nimbra::testing
