#include "nb_vault/note_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "nb_core/log.hpp"

namespace nb_vault::note_file {
namespace {

nb_core::Error too_large(uint64_t size) {
  return nb_core::Error(fmt::format("file is too large ({} bytes, at most {} MiB)", size, kMaxNoteBytes >> 20), EFBIG);
}

}  // namespace

nb_core::Result<std::string> read(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  auto fd = vault.open_file(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return nb_core::fail(nb_core::Error(nb_core::os_message(errno), errno));
  if (!S_ISREG(st.st_mode)) return nb_core::fail("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxNoteBytes) return nb_core::fail(too_large(st.st_size));

  // One byte more than the bound tells a file that grew while it was read.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > kMaxNoteBytes) return nb_core::fail(too_large(have));
      out.resize(std::min<size_t>(out.size() * 2 + 4096, kMaxNoteBytes + 1));
    }
    const ssize_t n = ::read(fd->get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return nb_core::fail(nb_core::Error(nb_core::os_message(errno), errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return out;
}

bool is_too_large(const nb_core::Error& e) { return e.os_error() == EFBIG; }

nb_core::Result<std::optional<std::string>> read_or_skip(const nb_core::VaultDir& vault,
                                                         const std::filesystem::path& path,
                                                         std::string_view operation) {
  auto bytes = read(vault, path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (!is_too_large(bytes.error())) return std::unexpected(std::move(bytes.error()));
  nb_core::log::get("nb_vault::note_file")
      ->warn("{}: note left out path={} error={}", operation, nb_core::log::clip(path.string()), bytes.error().message());
  return std::optional<std::string>();
}

}  // namespace nb_vault::note_file
