// Preparing a vault folder for opening, and seeding its PARA layout.

#include <cerrno>

#include <fmt/format.h>

#include "app/logging.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/lib.hpp"
#include "settings/vault_init.hpp"
#include "templates/project_templates.hpp"

namespace nimbra::vault_init {
namespace {

auto logger() { return nb_core::log::get("nimbra::vault_init"); }

}  // namespace

std::string index_file_name(const std::filesystem::path& root) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(root, ec);
  const std::string text = nb_core::unicode::lossy_utf8(ec ? root.string() : canonical.string());
  return fmt::format("{:016x}.sqlite", nb_core::fs::content_hash(text));
}

nb_core::Result<VaultStatus> open_vault(const std::filesystem::path& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return nb_core::fail("vault path does not exist: {}", root.string());
  if (!S_ISDIR(st.st_mode)) return nb_core::fail("vault path is not a directory: {}", root.string());

  // Every step below stays beneath the root: a meta folder, settings file or
  // templates folder that is a link leading out of the vault is refused.
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail("vault path does not exist: {}", root.string());

  VaultStatus status;
  status.root = root;
  status.meta_dir = VaultPaths::defaults().meta_dir_in(root);
  status.created_meta_dir = !vault->exists(status.meta_dir);
  if (auto made = vault->mkdirs(status.meta_dir); !made) {
    if (made.error().os_error() == EXDEV) return nb_core::fail(std::move(made.error()));
    return nb_core::fail(std::move(made.error()).context(fmt::format("creating {}", status.meta_dir.string())));
  }

  auto settings_file = settings_path(root);
  status.created_settings = !vault->exists(settings_file);
  auto settings = ensure_settings_complete(settings_file);
  if (!settings) return nb_core::fail(std::move(settings.error()));

  if (auto t = project_templates::ensure_complete(*vault, status.meta_dir / "templates"); !t) {
    return nb_core::fail(std::move(t.error()).context("ensuring project-template defaults"));
  }

  // Older versions kept the index inside the vault; the file and its companions go.
  const std::string legacy = checked_paths(settings->paths).index_db_in(root).string();
  for (const char* suffix : {"", "-wal", "-shm"}) (void)vault->unlink(legacy + suffix);

  // The index holds the full text of every note: its folder is private from
  // the first start.
  auto indexes = logging::private_subdir("indexes");
  if (!indexes) return nb_core::fail(std::move(indexes.error()));
  status.index_db = *indexes / index_file_name(root);

  {
    // The first opening sets the database up or rebuilds it; the command
    // opens its own connection afterwards.
    auto conn = nb_index::open(status.index_db);
    if (!conn) return nb_core::fail(std::move(conn.error()).context("opening SQLite index"));
  }

  logger()->info(
      "vault opened (PARA seed deferred to frontend post-migration flow) root={} meta_dir={} index_db={} "
      "created_meta_dir={} created_settings={}",
      root.string(), status.meta_dir.string(), status.index_db.string(), status.created_meta_dir,
      status.created_settings);
  return status;
}

nb_core::Result<bool> create_empty_if_absent(const nb_core::VaultDir& vault, const std::filesystem::path& file) {
  auto fd = vault.create_file(file, 0666);
  if (!fd) {
    if (fd.error().os_error() == EEXIST) return false;
    return nb_core::fail("seeding {}: {}", file.string(), fd.error().message());
  }
  return true;
}

namespace {

// Whether the place an older layout kept `rel` in still exists: a folder
// seeded there would block its migration (both layouts present), so a vault
// whose migration stopped half-way is left for the migration to finish.
bool older_layout_holds(const nb_core::VaultDir& vault, const std::string& rel, std::string VaultPaths::*field) {
  const VaultPaths para = VaultPaths::defaults();
  if (rel != para.*field) return false;
  for (const VaultPaths& old : {VaultPaths::legacy(), VaultPaths::legacy_pre_someday_quasi_area()}) {
    const std::string& source = old.*field;
    if (source != rel && vault.lstat(vault.root() / source)) return true;
  }
  return false;
}

}  // namespace

nb_core::Result<std::vector<std::string>> seed_para_layout(const nb_core::VaultDir& vault, const VaultPaths& stored) {
  // The layout comes from a file in the vault: nothing may land outside it.
  const VaultPaths paths = checked_paths(stored);
  const std::filesystem::path& root = vault.root();
  std::vector<std::string> created;
  using Field = std::string VaultPaths::*;
  for (Field field : {&VaultPaths::projects, &VaultPaths::areas, &VaultPaths::resources, &VaultPaths::archive,
                      &VaultPaths::someday_dir}) {
    const std::string* rel = &(paths.*field);
    if (older_layout_holds(vault, *rel, field)) continue;
    auto dir = root / *rel;
    auto st = vault.lstat(dir);
    if (st) continue;
    if (st.error().os_error() == EXDEV) return nb_core::fail(std::move(st.error()));
    if (st.error().os_error() != ENOENT)
      return nb_core::fail(std::move(st.error()).context(fmt::format("seeding {}", dir.string())));
    if (auto made = vault.mkdirs(dir); !made)
      return nb_core::fail(std::move(made.error()).context(fmt::format("seeding {}", dir.string())));
    created.push_back(*rel);
  }
  for (Field field : {&VaultPaths::inbox, &VaultPaths::someday_file}) {
    const std::string* rel = &(paths.*field);
    if (older_layout_holds(vault, *rel, field)) continue;
    auto made = create_empty_if_absent(vault, root / *rel);
    if (!made) return nb_core::fail(std::move(made.error()));
    if (*made) created.push_back(*rel);
  }
  return created;
}

}  // namespace nimbra::vault_init
