/*
 * Turns a picked image file into a data URL, or into an error text for the page. The type is
 * settled from the file name before anything is opened, and the content itself is not inspected.
 * The size is checked twice, once from the open file's status and once as a cap on the read,
 * because the file can grow in between.
 */
#include "agent/image_attachment.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/base64.hpp"
#include "app/outside_file.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::ki {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
}};

}  // namespace

std::optional<std::string_view> image_mime(const std::filesystem::path& path) {
  // The part after the last dot; a name whose only dot is its first has none.
  const std::string ext = path.extension().string();
  // Catches both no extension and a bare dot as in "photo.", and keeps invalid UTF-8 away from the
  // lower-casing.
  if (ext.size() < 2 || !nb_core::unicode::valid_utf8(ext)) return std::nullopt;
  const std::string lower = nb_core::unicode::to_lower(std::string_view(ext).substr(1));
  for (const auto& [e, mime] : kTypes)
    if (e == lower) return mime;
  return std::nullopt;
}

std::string image_too_large(unsigned long long size) {
  // Divides by 1024 * 1024, so 9437184 bytes are shown as 9.0 MB.
  return fmt::format("Bild ist zu groß ({:.1f} MB, max. 8 MB).", static_cast<double>(size) / 1048576.0);
}

nb_core::Result<std::string> read_image_data_url(AppState& state, const std::filesystem::path& path) {
  const auto mime = image_mime(path);
  if (!mime) return nb_core::fail(std::string(kImageTypes));
  auto fd = open_handed_over(state, path);
  if (!fd) return nb_core::fail(std::move(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return nb_core::fail(nb_core::os_message(errno));
  // Refuses by the reported size first, so an oversized file costs no read.
  if (static_cast<unsigned long long>(st.st_size) > kMaxImageBytes) return nb_core::fail(image_too_large(st.st_size));
  auto bytes = nb_core::read_limited(fd->get(), kMaxImageBytes);
  if (!bytes) {
    // Grown since the size was taken.
    if (bytes.error().os_error() == EFBIG && ::fstat(fd->get(), &st) == 0)
      return nb_core::fail(image_too_large(st.st_size));
    return nb_core::fail(std::move(bytes.error()));
  }
  return fmt::format("data:{};base64,{}", *mime, base64::encode(*bytes));
}

}  // namespace nimbra::ki
