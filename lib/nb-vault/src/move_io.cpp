/*
 * Gives move planning and recovery the same list of a vault's notes, recreates a symbolic link at
 * another place in the vault, and words the error for a note that is not UTF-8.
 */
#include "move_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "nb_vault/scan.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops::detail {
namespace {

nb_core::Error os_error(int e) { return nb_core::Error(nb_core::os_message(e), e); }

}  // namespace

// A scan that fails yields an empty list, so a caller cannot tell it from a vault without notes.
std::vector<fs::path> walk_notes(const nb_core::VaultDir& vault) {
  // The files the vault scan indexes, so a rewrite never edits a note the
  // program does not show.
  return scan::markdown_files_below(vault, vault.root()).value_or(std::vector<fs::path>{});
}

nb_core::Status copy_link(const nb_core::VaultDir& vault, const fs::path& from, const fs::path& to) {
  auto src_dir = vault.open_file(from.parent_path(), O_PATH | O_DIRECTORY);
  if (!src_dir) return std::unexpected(std::move(src_dir.error()));
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(src_dir->get(), from.filename().c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(os_error(errno));
  // readlinkat adds no terminating zero and returns the length, so the buffer is cut to n bytes: a
  // target "a.md" leaves 4 of the 4096.
  target.resize(static_cast<size_t>(n));
  auto dst_dir = vault.open_file(to.parent_path(), O_PATH | O_DIRECTORY);
  if (!dst_dir) return std::unexpected(std::move(dst_dir.error()));
  // symlinkat fails with EEXIST when the name is taken, so an existing entry is not replaced.
  if (::symlinkat(target.c_str(), dst_dir->get(), to.filename().c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

MoveError not_utf8(const fs::path& path) {
  return MoveError::other(nb_core::Error(fmt::format(
      "{}: the note is not valid UTF-8, so its links to the moved note cannot be rewritten", path.string())));
}

}  // namespace nb_vault::move_ops::detail
