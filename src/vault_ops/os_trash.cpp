#include "vault_ops/os_trash.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "nb_core/fd.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/vault_dir.hpp"

namespace fs = std::filesystem;

namespace nimbra::os_trash {
namespace {

std::unexpected<nb_core::Error> os_fail(int errnum) {
  return std::unexpected(nb_core::Error(nb_core::os_message(errnum), errnum));
}

// A trash: its `files` and `info` folders, and the folder `Path=` values are
// relative to (empty for the home trash, whose values are absolute).
struct Trash {
  nb_core::Fd files;
  nb_core::Fd info;
  fs::path top;
};

// The folder `name` in `parent`, made 0700 when missing; a link there, or a
// folder of another user, is refused.
nb_core::Result<nb_core::Fd> own_dir(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return os_fail(errno);
  nb_core::Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return os_fail(errno);
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return os_fail(errno);
  if (st.st_uid != ::geteuid()) return os_fail(EPERM);
  return dir;
}

nb_core::Result<Trash> open_trash(int trash_parent, const char* trash_name, fs::path top) {
  auto trash = own_dir(trash_parent, trash_name);
  if (!trash) return std::unexpected(std::move(trash.error()));
  auto files = own_dir(trash->get(), "files");
  if (!files) return std::unexpected(std::move(files.error()));
  auto info = own_dir(trash->get(), "info");
  if (!info) return std::unexpected(std::move(info.error()));
  return Trash{std::move(*files), std::move(*info), std::move(top)};
}

// The folder that holds the home trash, by the freedesktop rules.
std::optional<fs::path> data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return fs::path(data);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

// The home trash when it lies on the device `dev`.
std::optional<nb_core::Result<Trash>> home_trash(dev_t dev) {
  auto data = data_home();
  if (!data) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*data, ec);
  nb_core::Fd parent(::open(data->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return std::nullopt;
  struct stat st;
  if (::fstat(parent.get(), &st) != 0 || st.st_dev != dev) return std::nullopt;
  // A Trash folder that is itself a mount point is another file system.
  if (::fstatat(parent.get(), "Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev != dev) return std::nullopt;
  return open_trash(parent.get(), "Trash", {});
}

// `.Trash-$uid` at the top of the file system that holds the folder `dir`:
// the highest folder above it on the same device, found by climbing "..".
nb_core::Result<Trash> top_trash(int dir, dev_t dev) {
  nb_core::Fd here(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!here) return os_fail(errno);
  for (;;) {
    struct stat own, up_st;
    if (::fstat(here.get(), &own) != 0) return os_fail(errno);
    nb_core::Fd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return os_fail(errno);
    if (::fstat(up.get(), &up_st) != 0) return os_fail(errno);
    if (up_st.st_dev != dev || up_st.st_ino == own.st_ino) break;  // a mount point, or "/"
    here = std::move(up);
  }
  auto top = nb_core::fd_path(here.get());
  if (!top) return std::unexpected(std::move(top.error()));
  const std::string name = fmt::format(".Trash-{}", ::geteuid());
  return open_trash(here.get(), name.c_str(), std::move(*top));
}

std::string deletion_date(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The n-th name tried for `leaf` in the trash: the name itself, then
// "stem.2.ext", "stem.3.ext", …
std::string candidate(const std::string& leaf, unsigned n) {
  if (n == 1) return leaf;
  const auto dot = leaf.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{}.{}", leaf, n);
  return fmt::format("{}.{}{}", leaf.substr(0, dot), n, leaf.substr(dot));
}

// Renames without replacing: where the file system lacks RENAME_NOREPLACE,
// checks the name first (the trash is the user's own folder).
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  struct stat st;
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

}  // namespace

std::string escape_path(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

nb_core::Status move_entry(int dir_fd, const std::string& leaf, const fs::path& original, std::time_t now) {
  struct stat st;
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_fail(errno);
  std::optional<nb_core::Result<Trash>> home = home_trash(st.st_dev);
  nb_core::Result<Trash> trash = home ? std::move(*home) : top_trash(dir_fd, st.st_dev);
  if (!trash) return std::unexpected(std::move(trash.error()));
  const std::string recorded =
      trash->top.empty() ? original.native() : original.lexically_relative(trash->top).native();
  const std::string info_text =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escape_path(recorded), deletion_date(now));
  for (unsigned n = 1;; ++n) {
    if (n > 10000) return os_fail(EEXIST);
    const std::string name = candidate(leaf, n);
    const std::string info_name = name + ".trashinfo";
    // The info file is made first and exclusively: it reserves the name.
    nb_core::Fd info(
        ::openat(trash->info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info) {
      if (errno == EEXIST) continue;
      return os_fail(errno);
    }
    auto drop_info = [&] { ::unlinkat(trash->info.get(), info_name.c_str(), 0); };
    if (auto w = nb_core::fs::write_all(info.get(), info_text); !w || ::fsync(info.get()) != 0) {
      drop_info();
      return w ? os_fail(errno) : std::unexpected(std::move(w.error()));
    }
    const int e = rename_noreplace(dir_fd, leaf.c_str(), trash->files.get(), name.c_str());
    if (e == 0) return {};
    drop_info();
    if (e != EEXIST && e != ENOTEMPTY) return os_fail(e);
  }
}

}  // namespace nimbra::os_trash
