#include "vault_ops/file_import.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "app/outside_file.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"
#include "vault_ops/free_name.hpp"

namespace fs = std::filesystem;
namespace ps = nb_vault::path_safety;
using nb_core::VaultDir;

namespace nimbra::vault_ops {
namespace {

// The source opened once, so what is checked is what is copied. A source
// whose real path lies in the vault is read through the directory layer.
nb_core::Result<nb_core::Fd> open_source(const VaultDir& vault, const fs::path& source) {
  auto fd = open_outside_regular(source, &vault);
  if (fd) return fd;
  const int e = fd.error().os_error();
  if (e == ENOENT || e == ENOTDIR || e == ELOOP || e == EISDIR || e == nb_core::kNotRegularFile || e == 0)
    return nb_core::fail("source is not a regular file: {}", source.string());
  return nb_core::fail("reading {}: {}", source.string(), fd.error().message());
}

}  // namespace

nb_core::Result<ImportOutcome> import_into_parent(const VaultDir& vault, const fs::path& dest_folder,
                                                  const fs::path& source, ImportConflictAction action) {
  auto src = open_source(vault, source);
  if (!src) return nb_core::fail(std::move(src.error()));

  if (auto st = vault.stat(dest_folder); !st) {
    if (st.error().os_error() == EXDEV) return nb_core::fail(std::move(st.error()));
    if (auto made = vault.mkdirs(dest_folder); !made)
      return nb_core::fail(std::move(made.error()).context(fmt::format("create folder {}", dest_folder.string())));
  } else if (!S_ISDIR(st->st_mode)) {
    return nb_core::fail(std::string("destination parent exists but is not a folder"));
  }

  if (!source.has_filename()) return nb_core::fail(std::string("source has no basename"));
  const std::string name = nb_core::unicode::lossy_utf8(source.filename().native());
  // Copies to `target`; false when `target` was taken after it was looked at
  // (only when `replace` is false).
  auto copy_to = [&](const fs::path& target, bool replace) -> nb_core::Result<bool> {
    auto done = vault.copy_in(src->get(), target, replace);
    if (done) return true;
    if (!replace && done.error().os_error() == EEXIST) return false;
    return nb_core::fail(
        std::move(done.error()).context(fmt::format("copy {} → {}", source.string(), target.string())));
  };

  // A dangling link under the name counts as taken, and so does the name in
  // its other Unicode form: that entry is the one an overwrite replaces.
  const auto taken = ps::taken_by(vault, dest_folder, name);
  const fs::path direct = dest_folder / (taken ? *taken : name);
  if (!taken) {
    auto copied = copy_to(direct, /*replace=*/false);
    if (!copied) return nb_core::fail(std::move(copied.error()));
    if (*copied) return ImportOutcome{direct, false};
    // Taken since the look: the chosen action decides after all.
  }
  switch (action) {
    case ImportConflictAction::Skip:
      return ImportOutcome{std::nullopt, true};
    case ImportConflictAction::Overwrite: {
      auto copied = copy_to(direct, /*replace=*/true);
      if (!copied) return nb_core::fail(std::move(copied.error()));
      return ImportOutcome{direct, true};
    }
    case ImportConflictAction::KeepBoth:
      break;
  }
  const auto [stem, extension] = stem_and_extension(name);
  auto copy = place_under_free_number(vault, dest_folder, stem, extension, [&](const fs::path& target) {
    return nb_core::with_context(vault.copy_in(src->get(), target, /*replace=*/false),
                                 fmt::format("copy {} → {}", source.string(), target.string()));
  });
  if (!copy) return nb_core::fail(std::move(copy.error()));
  return ImportOutcome{std::move(*copy), true};
}

}  // namespace nimbra::vault_ops
