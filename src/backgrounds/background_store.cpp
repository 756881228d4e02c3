/*
 * Keeps one background picture per board as three pieces that belong together: the image, its
 * credits file and the entry in the vault settings. Import and download follow one path: check the
 * input, create the folder, remove images of the other extensions, write the new image, then
 * record its extension in the settings. The settings come last so that a newly recorded extension
 * names an image already written. Clearing removes the files first and then the entry. File names
 * derive from board_name and the extension.
 */
#include "backgrounds/background_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "nb_core/byte_size.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_vault/path_safety.hpp"
#include "vault_ops/own_write.hpp"

namespace nimbra::backgrounds {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kExtensions{"jpg", "png", "webp"};
// Credits are a few hundred bytes; a larger file is not ours.
constexpr uint64_t kMaxMetaBytes = 64u << 10;

fs::path folder_of(const OpenVault& v) { return v.root / ".nimbra" / "backgrounds"; }
// Board::Ziele with "png" gives <root>/.nimbra/backgrounds/ziele.png. The extension goes into the
// name as it is, so it must be one that check_extension accepts.
fs::path image_path(const OpenVault& v, Board b, std::string_view ext) {
  return folder_of(v) / fmt::format("{}.{}", board_name(b), ext);
}
fs::path meta_path(const OpenVault& v, Board b) { return folder_of(v) / fmt::format("{}.meta.json", board_name(b)); }

// Removes the board's images other than `keep`; failures are ignored (the
// image may simply not be there).
void remove_other_images(const OpenVault& v, Board b, std::string_view keep) {
  // An empty keep equals no known extension, so all three images go; clear_background relies on
  // this.
  for (auto ext : kExtensions)
    if (ext != keep) (void)v.dir.unlink(image_path(v, b, ext));
}

void remove_meta(const OpenVault& v, Board b) { (void)v.dir.unlink(meta_path(v, b)); }

// A regular file of the vault read whole, refused past `cap` bytes; the error
// is the operating system's, or "file is too large" with EFBIG.
nb_core::Result<std::string> read_regular(const nb_core::VaultDir& dir, const fs::path& path, size_t cap) {
  auto fd = nb_core::open_regular(dir, path);
  if (!fd) return nb_core::fail(std::move(fd.error()));
  return nb_core::read_limited(fd->get(), cap);
}

// Writes `bytes` over `target` through the exclusive temporary `<name>.tmp`.
nb_core::Status write_file(const OpenVault& v, const fs::path& target, std::string_view bytes) {
  return v.dir.write_atomic(target, bytes, {.tmp_name = target.filename().native() + ".tmp", .name_step = true});
}

// Stores the board's picture as the program's own write (its echo dropped,
// its hash the page's baseline) and answers its vault-relative path.
nb_core::Result<std::string> store_image(OpenVault& v, const fs::path& image, std::string_view bytes,
                                         std::function<nb_core::Status()> write) {
  auto rel = nb_vault::path_safety::vault_relative(v.root, image);
  if (!rel) return nb_core::fail(std::move(rel.error()));
  auto written =
      vault_ops::write_own(v, {.abs = image, .rel = *rel, .bytes = bytes, .write = std::move(write), .reindex = false});
  if (!written) return nb_core::fail(std::move(written.error()));
  return rel;
}

nb_core::Status store_spec(const OpenVault& v, Board b, std::optional<vault_init::BackgroundSpec> spec) {
  // The guard lives until the function returns, so loading, changing and saving form one step for
  // everyone who takes the same lock. Without it, a change saved between the load and the save
  // would be overwritten by the older copy.
  auto updating = vault_init::lock_settings_updates();
  auto settings = vault_init::load_settings(v.root);
  if (!settings) return nb_core::fail(std::move(settings.error()));
  set_board_background(*settings, b, std::move(spec));
  return vault_init::save_settings(v.root, *settings);
}

nb_core::Status make_folder(const OpenVault& v) {
  const fs::path folder = folder_of(v);
  if (auto made = v.dir.mkdirs(folder); !made)
    return nb_core::fail(std::move(made.error()).context(fmt::format("create {}", folder.string())));
  return {};
}

// The source, opened once so that what is checked is what is copied. A
// source whose real path lies in the vault is read through its directory layer.
nb_core::Result<nb_core::Fd> open_source(const nb_core::VaultDir& vault, const fs::path& source) {
  auto not_a_file = [&] { return nb_core::fail("source is not a file: {}", source.string()); };
  std::error_code ec;
  // Resolving links first lets the vault test see where the file really is: a link outside the
  // vault that points into it is still opened through the vault's directory layer. The path must
  // exist for this to succeed.
  const fs::path real = fs::canonical(source, ec);
  if (ec) return not_a_file();
  auto fd = vault.relative(real) ? nb_core::open_regular(vault, real) : nb_core::open_regular_outside(real);
  if (!fd) return not_a_file();
  struct stat st {};
  // The size is taken from the open descriptor, not the path, so it belongs to the file that will
  // be read. It allows an early refusal; import_background still caps the read, because the file
  // may grow in between.
  if (::fstat(fd->get(), &st) != 0) return not_a_file();
  if (static_cast<uint64_t>(st.st_size) > kMaxImportBytes)
    return nb_core::fail("image larger than {}: {}", nb_core::byte_size_text(kMaxImportBytes), source.string());
  return fd;
}

}  // namespace

nb_core::Result<Board> parse_board(std::string_view name) {
  if (name == "spalten") return Board::Spalten;
  if (name == "ziele") return Board::Ziele;
  if (name == "visionen") return Board::Visionen;
  return nb_core::fail("unknown background board: {}", name);
}

// The inverse of parse_board, and the stem of the file names on disk: changing a text here would
// leave existing images and credits unfound.
std::string_view board_name(Board b) {
  switch (b) {
    case Board::Spalten:
      return "spalten";
    case Board::Ziele:
      return "ziele";
    case Board::Visionen:
      return "visionen";
  }
  return {};
}

nb_core::Status check_extension(std::string_view ext) {
  for (auto known : kExtensions)
    if (ext == known) return {};
  return nb_core::fail("unsupported background extension: {}", ext);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the remainder is never negative, even before 1970: 0.25 s
  // before the epoch gives second -1 and 750000000 ns.
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string fraction;
  // Tried from coarse to fine, so the first match is the shortest exact form: 250000000 ns gives
  // .250, 250500000 gives .250500 and 250500001 gives .250500001. Zero padding keeps 5 ms as .005.
  if (nanos % 1000000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:03}", nanos / 1000000);
  } else if (nanos % 1000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:06}", nanos / 1000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

BackgroundMeta for_unsplash(const unsplash::UnsplashImage& image, std::chrono::system_clock::time_point now) {
  // The values are matched to the fields by position only. Reordering the string fields of
  // BackgroundMeta could still compile and would store the credits under the wrong keys.
  return BackgroundMeta{"unsplash",       image.id,        image.user.name, image.user.username, image.user.links.html,
                        image.links.html, rfc3339_utc(now)};
}

Json to_json(const BackgroundMeta& meta) {
  // An ordered_json keeps insertion order, so the order of the statements below is the order of
  // the keys in the file.
  Json j = Json::object();
  j["source"] = meta.source;
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("photoId", meta.photo_id);
  put("photographerName", meta.photographer_name);
  put("photographerUsername", meta.photographer_username);
  put("photographerUrl", meta.photographer_url);
  put("photoUrl", meta.photo_url);
  j["downloadedAt"] = meta.downloaded_at;
  return j;
}

std::string meta_file_text(const BackgroundMeta& meta) { return to_json(meta).dump(2); }

std::expected<BackgroundMeta, std::string> meta_from_text(std::string_view text) {
  auto parsed = nb_core::strict_json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("not an object");
  nb_core::strict_json::Fields f(*parsed);
  BackgroundMeta m;
  auto source = f.text("source");
  if (!source) return std::unexpected(source.error());
  if (*source != "unsplash" && *source != "local") return std::unexpected("unknown source " + *source);
  m.source = *source;
  auto at = f.text("downloadedAt");
  if (!at) return std::unexpected(at.error());
  m.downloaded_at = *at;
  // Each pair ties a key to the field of m it fills. A missing key or a null leaves the field
  // empty; the first value of another type ends the read, and the partly filled m is dropped.
  for (auto [key, out] : {std::pair{"photoId", &m.photo_id}, std::pair{"photographerName", &m.photographer_name},
                          std::pair{"photographerUsername", &m.photographer_username},
                          std::pair{"photographerUrl", &m.photographer_url}, std::pair{"photoUrl", &m.photo_url}}) {
    auto v = f.optional_text(key);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  return m;
}

void set_board_background(vault_init::VaultSettings& settings, Board board,
                          std::optional<vault_init::BackgroundSpec> spec) {
  auto& b = settings.backgrounds;
  switch (board) {
    case Board::Spalten:
      b.spalten = std::move(spec);
      return;
    case Board::Ziele:
      b.ziele = std::move(spec);
      return;
    case Board::Visionen:
      b.visionen = std::move(spec);
      return;
  }
}

nb_core::Result<std::string> import_background(OpenVault& v, const fs::path& source, Board board,
                                               std::string_view ext) {
  // The source is opened before the board's old files go, so a missing or oversized source leaves
  // them untouched. The open descriptor also keeps the bytes readable if the source is itself one
  // of the images removed below.
  auto src = open_source(v.dir, source);
  if (!src) return nb_core::fail(std::move(src.error()));
  if (auto made = make_folder(v); !made) return nb_core::fail(std::move(made.error()));
  remove_other_images(v, board, ext);
  // The old credits describe the picture being replaced, and an import brings none of its own.
  remove_meta(v, board);
  const fs::path target = image_path(v, board, ext);
  auto copy_failed = [&](nb_core::Error e) {
    return nb_core::fail(std::move(e).context(fmt::format("copy {} → {}", source.string(), target.string())));
  };
  // Read whole first: the stored picture is exactly the bytes of its baseline.
  auto bytes = nb_core::read_limited(src->get(), kMaxImportBytes);
  if (!bytes) return copy_failed(std::move(bytes.error()));
  auto rel = store_image(v, target, *bytes, [&]() -> nb_core::Status {
    if (auto w = v.dir.write_atomic(target, *bytes); !w) return copy_failed(std::move(w.error()));
    return {};
  });
  if (!rel) return rel;
  if (auto saved = store_spec(v, board, vault_init::BackgroundSpec{std::string(ext)}); !saved)
    return nb_core::fail(std::move(saved.error()));
  return rel;
}

nb_core::Status clear_background(OpenVault& v, Board board) {
  remove_other_images(v, board, {});
  remove_meta(v, board);
  return store_spec(v, board, std::nullopt);
}

nb_core::Result<std::optional<BackgroundMeta>> read_background_meta(OpenVault& v, Board board) {
  const fs::path path = meta_path(v, board);
  if (!v.dir.stat(path)) return std::optional<BackgroundMeta>();
  auto text = read_regular(v.dir, path, kMaxMetaBytes);
  if (!text) {
    // A file over the cap is reported as unparsable, with no cause attached; other read failures
    // keep their own error under a "read" context.
    if (text.error().os_error() == EFBIG) return nb_core::fail("parse {}", path.string());
    return nb_core::fail(std::move(text.error()).context(fmt::format("read {}", path.string())));
  }
  auto meta = meta_from_text(*text);
  if (!meta) return nb_core::fail(nb_core::Error(meta.error()).context(fmt::format("parse {}", path.string())));
  return std::optional<BackgroundMeta>(std::move(*meta));
}

bool is_image(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xFF\xD8\xFF"sv) || bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return true;
  // A RIFF header has a four-byte length at offset 4, so the WEBP tag sits at offset 8. The size
  // test comes first because the tags reach to byte 12 and substr throws when its start lies past
  // the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return true;
  return bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" &&
         (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis");
}

nb_core::Result<std::string> save_download(OpenVault& v, Board board, std::string_view bytes,
                                           const BackgroundMeta& meta) {
  // Checked before the removals, so a refused download leaves the board's present picture in
  // place.
  if (!is_image(bytes)) return nb_core::fail(std::string("the download is not a JPEG, PNG, WebP or AVIF image"));
  if (auto made = make_folder(v); !made) return nb_core::fail(std::move(made.error()));
  // The name is .jpg whichever accepted format the bytes have, so the png and webp images go and
  // an earlier jpg is replaced by the write.
  remove_other_images(v, board, "jpg");
  const fs::path target = image_path(v, board, "jpg");
  auto rel = store_image(v, target, bytes, [&] { return write_file(v, target, bytes); });
  if (!rel) return rel;
  if (auto written = write_file(v, meta_path(v, board), meta_file_text(meta)); !written)
    return nb_core::fail(std::move(written.error()));
  if (auto saved = store_spec(v, board, vault_init::BackgroundSpec{"jpg"}); !saved)
    return nb_core::fail(std::move(saved.error()));
  return rel;
}

}  // namespace nimbra::backgrounds
