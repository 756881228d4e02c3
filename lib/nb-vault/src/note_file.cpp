/*
 * Reads a note whole, up to a fixed size bound, and turns a note above it into an EFBIG error.
 * read_or_skip builds on read and uses that code to tell an oversized note, which it logs and
 * passes over, from a real failure.
 */
#include "nb_vault/note_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "nb_core/byte_size.hpp"
#include "nb_core/log.hpp"
#include "nb_core/regular_file.hpp"

namespace nb_vault::note_file {
namespace {

nb_core::Error too_large(uint64_t size) {
  return nb_core::Error(
      fmt::format("file is too large ({} bytes, at most {})", size, nb_core::byte_size_text(kMaxNoteBytes)), EFBIG);
}

}  // namespace

nb_core::Result<std::string> read(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  auto fd = nb_core::open_regular(vault, path);
  if (!fd) {
    const int e = fd.error().os_error();
    if (e == EISDIR || e == nb_core::kNotRegularFile) return nb_core::fail("not a regular file");
    return std::unexpected(std::move(fd.error()));
  }
  auto bytes = nb_core::read_limited(fd->get(), kMaxNoteBytes);
  if (bytes || !is_too_large(bytes.error())) return bytes;
  // The size serves only the message; when fstat fails, one byte over the bound stands in, the
  // smallest size that is too large.
  struct stat st {};
  return nb_core::fail(too_large(::fstat(fd->get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : kMaxNoteBytes + 1));
}

bool is_too_large(const nb_core::Error& e) { return e.os_error() == EFBIG; }

// Three results: the text, an empty optional for an oversized note, or an error. Callers must test
// the inner optional before using the text.
nb_core::Result<std::optional<std::string>> read_or_skip(const nb_core::VaultDir& vault,
                                                         const std::filesystem::path& path,
                                                         std::string_view operation) {
  auto bytes = read(vault, path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (!is_too_large(bytes.error())) return std::unexpected(std::move(bytes.error()));
  nb_core::log::get("nb_vault::note_file")
      ->warn("{}: note left out path={} error={}", operation, nb_core::log::clip(path.string()),
             bytes.error().message());
  return std::optional<std::string>();
}

}  // namespace nb_vault::note_file
