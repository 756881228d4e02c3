// Preparing a vault folder for opening, and seeding its PARA layout.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool stat_ok(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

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

  VaultStatus status;
  status.root = root;
  status.meta_dir = VaultPaths::defaults().meta_dir_in(root);
  status.created_meta_dir = !stat_ok(status.meta_dir);
  std::error_code ec;
  std::filesystem::create_directories(status.meta_dir, ec);
  if (ec) {
    return nb_core::fail(nb_core::Error(ec.message()).context(fmt::format("creating {}", status.meta_dir.string())));
  }

  auto settings_file = settings_path(root);
  status.created_settings = !stat_ok(settings_file);
  auto settings = ensure_settings_complete(settings_file);
  if (!settings) return nb_core::fail(std::move(settings.error()));

  if (auto t = project_templates::ensure_complete(status.meta_dir / "templates"); !t) {
    return nb_core::fail(std::move(t.error()).context("ensuring project-template defaults"));
  }

  // Older versions kept the index inside the vault; the file and its companions go.
  const std::string legacy = checked_paths(settings->paths).index_db_in(root).string();
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((legacy + suffix).c_str());

  auto data_dir = logging::app_data_dir();
  if (!data_dir) return nb_core::fail(std::move(data_dir.error()));
  auto indexes = *data_dir / "indexes";
  std::filesystem::create_directories(indexes, ec);
  if (ec) return nb_core::fail(ec.message());
  status.index_db = indexes / index_file_name(root);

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

nb_core::Result<bool> create_empty_if_absent(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return nb_core::fail("seeding {}: {}", file.string(), nb_core::os_message(errno));
  }
  ::close(fd);
  return true;
}

nb_core::Result<std::vector<std::string>> seed_para_layout(const std::filesystem::path& root,
                                                           const VaultPaths& stored) {
  // The layout comes from a file in the vault: nothing may land outside it.
  const VaultPaths paths = checked_paths(stored);
  std::vector<std::string> created;
  for (const std::string* rel : {&paths.projects, &paths.areas, &paths.resources, &paths.archive, &paths.someday_dir}) {
    auto dir = root / *rel;
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0) continue;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return nb_core::fail(nb_core::Error(ec.message()).context(fmt::format("seeding {}", dir.string())));
    created.push_back(*rel);
  }
  for (const std::string* rel : {&paths.inbox, &paths.someday_file}) {
    auto made = create_empty_if_absent(root / *rel);
    if (!made) return nb_core::fail(std::move(made.error()));
    if (*made) created.push_back(*rel);
  }
  return created;
}

}  // namespace nimbra::vault_init
