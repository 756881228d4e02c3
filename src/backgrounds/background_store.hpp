#pragma once
// The pictures behind the boards "spalten", "ziele" and "visionen": one image
// per board in `<vault>/.nimbra/backgrounds` (`<board>.jpg`, `.png` or
// `.webp`), the credits of a library photo beside it (`<board>.meta.json`),
// and the board's entry {ext} in the vault settings.
//
// Every function here runs under the vault lock with the open vault and
// reaches the files only through its directory layer: images and credits
// are written to an exclusive temporary file and renamed into place, so a
// link planted under a board's names is replaced, never written through.
// Failures carry the messages the page shows (paths absolute); nothing done
// before a failing step is undone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "backgrounds/unsplash_records.hpp"
#include "nb_core/error.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::backgrounds {

enum class Board { Spalten, Ziele, Visionen };

// The board named exactly (case matters): "unknown background board: {}".
nb_core::Result<Board> parse_board(std::string_view name);
std::string_view board_name(Board b);
// "jpg", "png" or "webp" exactly: "unsupported background extension: {}".
nb_core::Status check_extension(std::string_view ext);

// Images from disk larger than this are refused: "image larger than 32 MiB: {}".
inline constexpr uint64_t kMaxImportBytes = 32u << 20;

// The credits of a board picture.
struct BackgroundMeta {
  std::string source;  // "unsplash" or "local"
  std::optional<std::string> photo_id, photographer_name, photographer_username, photographer_url, photo_url;
  std::string downloaded_at;  // RFC 3339, not checked when read
};

// The credits of a library photo, fetched at `now`.
BackgroundMeta for_unsplash(const unsplash::UnsplashImage& image, std::chrono::system_clock::time_point now);
// "2026-12-16T09:05:03.250+00:00": the shortest exact fraction of 3, 6 or 9
// digits, none for a whole second.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// camelCase keys in field order, absent fields left out.
nlohmann::ordered_json to_json(const BackgroundMeta& meta);
// The file's text: pretty, two blanks of indentation, no final line break.
std::string meta_file_text(const BackgroundMeta& meta);
// One JSON object, no key twice; unknown keys skipped; `source` one of the two
// values and `downloadedAt` present; every other value a string or null.
std::expected<BackgroundMeta, std::string> meta_from_text(std::string_view text);

// Sets or removes the board's entry.
void set_board_background(vault_init::VaultSettings& settings, Board board,
                          std::optional<vault_init::BackgroundSpec> spec);

// Copies the outside file `source` (already known as handed over by the
// user) as the board's image; the board's other images and its credits go.
// Replies the image's vault-relative path.
nb_core::Result<std::string> import_background(OpenVault& v, const std::filesystem::path& source, Board board,
                                               std::string_view ext);

// Removes the board's images, its credits and its settings entry.
nb_core::Status clear_background(OpenVault& v, Board board);

// The board's credits; none when the file is not there.
nb_core::Result<std::optional<BackgroundMeta>> read_background_meta(OpenVault& v, Board board);

// Whether `bytes` begin as a JPEG, PNG, WebP or AVIF file does.
bool is_image(std::string_view bytes);

// Stores a downloaded photo as `<board>.jpg` with its credits and settings
// entry; replies the image's vault-relative path. Bytes that are no image
// (a service's HTML page, say) are refused before anything is written:
// "the download is not a JPEG, PNG, WebP or AVIF image".
nb_core::Result<std::string> save_download(OpenVault& v, Board board, std::string_view bytes,
                                           const BackgroundMeta& meta);

}  // namespace nimbra::backgrounds
