#pragma once
// A picture the user picked for a chat message, as a data URL the page can
// show and send: "data:{mime};base64,{bytes}".
//
// Only a file the user handed over is read (a page running a hostile script
// must not read the user's files through this), only a regular file, and
// never more than 8 MiB.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"

namespace nimbra {
class AppState;
}

namespace nimbra::ki {

inline constexpr size_t kMaxImageBytes = 8u << 20;
inline constexpr const char* kImageTypes = "Nur PNG, JPEG, WebP oder GIF.";

// The MIME type that the extension of `path`'s file name stands for (png,
// jpg, jpeg, gif, webp in any case), or none.
std::optional<std::string_view> image_mime(const std::filesystem::path& path);

// "Bild ist zu groß ({size / MiB, one decimal} MB, max. 8 MB)."
std::string image_too_large(unsigned long long size);

// The data URL of the image at `path`, or the message for the page.
nb_core::Result<std::string> read_image_data_url(AppState& state, const std::filesystem::path& path);

}  // namespace nimbra::ki
