/*
 * Reads a tar stream entry by entry from a descriptor and recreates it beneath an opened folder.
 * unpack_tar_gz turns each entry name into a relative path, charges the entry to one shared Budget
 * and then branches on its kind: hard links become copies, folders are made in place, regular
 * files go through write_file and symbolic links through make_link. The first failure ends the
 * run. A hard link needs its source unpacked already, so the order of the archive matters.
 */
#include "local_engine/archive_unpack.hpp"

#include <archive.h>
#include <fcntl.h>
#include <unistd.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "nb_core/fs.hpp"

namespace nimbra::ki::archive {
namespace {

namespace stdfs = std::filesystem;

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

// `name` as a relative path below the folder, lexically normalised; nothing
// when it is absolute, empty or climbs out.
std::optional<stdfs::path> inside(const stdfs::path& base, std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  stdfs::path out = base;
  for (const auto& part : stdfs::path(std::string(name))) {
    const std::string p = part.string();
    // A trailing slash, as in "bin/", yields an empty last part.
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // A ".." with nothing left to drop would leave the folder: "a/../b" becomes "b", while
      // "a/../../b" is refused at the second "..".
      if (out.empty()) return std::nullopt;
      out = out.parent_path();
      continue;
    }
    out /= part;
  }
  // The result is empty for "./" or "a/..", so callers test for that themselves.
  return out;
}

// A link target that stays below the link's own folder whatever the links
// on the way: relative, and never climbing.
bool downward(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Even "lib/../x" is refused, because lib may itself be a link and ".." would then climb from
  // wherever it points.
  for (const auto& part : stdfs::path(std::string(target)))
    if (part == "..") return false;
  return true;
}

std::unexpected<nb_core::Error> refuse(std::string_view name) { return nb_core::fail("unzulässiger Eintrag {}", name); }

// The link `rel` holding `target`, made in its folder as opened beneath the root.
nb_core::Status make_link(const nb_core::VaultDir& dest, const char* target, const stdfs::path& rel) {
  // An entry at the top has an empty parent path, which is opened as "." instead. O_PATH is enough
  // here, since the handle serves only as the base for symlinkat.
  auto dir = dest.open_file(rel.parent_path().empty() ? stdfs::path(".") : rel.parent_path(), O_PATH | O_DIRECTORY);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (::symlinkat(target, dir->get(), rel.filename().c_str()) != 0) return nb_core::fail(nb_core::os_message(errno));
  return {};
}

// The bytes unpacked so far against the bound.
class Budget {
 public:
  explicit Budget(uint64_t max) : max_(max) {}
  // Counts `n` more bytes; fails once they pass the bound.
  nb_core::Status take(uint64_t n) {
    // used_ never passes max_, so this subtraction cannot wrap, whereas used_ + n could. With a
    // bound of 10000 and 8192 used, 1808 more bytes pass and 1809 fail.
    if (n > max_ - used_) return nb_core::fail("mehr als {} Bytes entpackt", max_);
    used_ += n;
    return {};
  }

 private:
  uint64_t max_;
  uint64_t used_ = 0;
};

nb_core::Status write_file(struct archive* a, const nb_core::VaultDir& dest, const stdfs::path& rel, mode_t perm,
                           Budget& budget) {
  if (auto made = dest.mkdirs(rel.parent_path().empty() ? stdfs::path(".") : rel.parent_path()); !made) return made;
  // The file stays private to its owner until the content is complete and the final mode is set
  // below.
  auto fd = dest.create_file(rel, 0600);
  if (!fd) return std::unexpected(std::move(fd.error()).context(rel.string()));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  while (true) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return nb_core::fail("{}", archive_error_string(a) ? archive_error_string(a) : "read error");
    // A hole counts like the zeros it reads as.
    if (offset < written) return nb_core::fail("{}: overlapping data blocks", rel.string());
    // With 100 bytes written, a block of 50 at offset 300 costs 250: 200 for the hole and 50 for
    // the data. It is charged before the block is written.
    if (auto ok = budget.take(static_cast<uint64_t>(offset - written) + size); !ok) return ok;
    if (offset > written) {
      // A sparse hole: the kernel fills it with zeros.
      if (::lseek(fd->get(), offset, SEEK_SET) < 0) return nb_core::fail(nb_core::os_message(errno));
      written = offset;
    }
    if (auto w = nb_core::fs::write_all(fd->get(), std::string_view(static_cast<const char*>(buf), size)); !w) return w;
    written += static_cast<la_int64_t>(size);
  }
  // Seeking alone does not lengthen a file, so a hole at the very end needs ftruncate to get its
  // size. The mask turns mode 04777 into 0755 and 0444 into 0644.
  if (::ftruncate(fd->get(), written) != 0 || ::fchmod(fd->get(), (perm & 0755) | 0600) != 0)
    return nb_core::fail(nb_core::os_message(errno));
  return {};
}

}  // namespace

nb_core::Status unpack_tar_gz(int archive_fd, const nb_core::VaultDir& dest, uint64_t max_bytes) {
  Budget budget(max_bytes);
  Reader a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // Reads in blocks of 64 KiB. libarchive does not close a descriptor opened this way, so it stays
  // the caller's.
  if (archive_read_open_fd(a.get(), archive_fd, 1 << 16) != ARCHIVE_OK)
    return nb_core::fail("{}", archive_error_string(a.get()));
  while (true) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable header, so unpacking goes on; a warning while reading file
    // data, in contrast, fails in write_file.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return nb_core::fail("{}", archive_error_string(a.get()));
    const char* raw = archive_entry_pathname(e);
    std::string_view name = raw ? raw : "";
    auto rel = inside({}, name);
    if (!rel) return refuse(name);
    if (rel->empty()) continue;  // the folder itself ("./")
    if (auto ok = budget.take(kEntryBytes); !ok) return ok;
    // Tested before the file type, because a hard link entry refers to a file by name and is
    // handled as a copy, whatever type it carries.
    if (const char* target = archive_entry_hardlink(e)) {
      auto from = inside({}, target);
      if (!from || from->empty()) return refuse(name);
      if (auto made = dest.mkdirs(rel->parent_path().empty() ? stdfs::path(".") : rel->parent_path()); !made)
        return made;
      // The copy is as large as what it copies: counted before it is made.
      auto st = dest.stat(*from);
      if (!st) return std::unexpected(std::move(st.error()).context(name.data()));
      if (S_ISREG(st->st_mode))
        if (auto ok = budget.take(static_cast<uint64_t>(st->st_size)); !ok) return ok;
      if (auto c = dest.copy(*from, *rel, false); !c) return std::unexpected(std::move(c.error()).context(name.data()));
      continue;
    }
    const mode_t type = archive_entry_filetype(e);
    const mode_t perm = archive_entry_perm(e);
    if (type == AE_IFDIR) {
      if (auto made = dest.mkdirs(*rel); !made) return std::unexpected(std::move(made.error()).context(rel->string()));
      auto fd = dest.open_file(*rel, O_RDONLY | O_DIRECTORY);
      // The owner's bits are forced on so that later entries can be created inside a folder the
      // archive marks read-only: 0555 becomes 0755.
      if (!fd || ::fchmod(fd->get(), (perm & 0755) | 0700) != 0) return nb_core::fail("{}: cannot set mode", name);
    } else if (type == AE_IFREG) {
      if (auto w = write_file(a.get(), dest, *rel, perm, budget); !w) return w;
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      if (!target || !downward(target)) return refuse(name);
      if (auto made = dest.mkdirs(rel->parent_path().empty() ? stdfs::path(".") : rel->parent_path()); !made)
        return made;
      if (auto l = make_link(dest, target, *rel); !l)
        return std::unexpected(std::move(l.error()).context(rel->string()));
    } else {
      return refuse(name);
    }
  }
  return {};
}

}  // namespace nimbra::ki::archive
