#pragma once
// Every file operation of the back end beneath one vault root.
//
// A vault is a folder synced from elsewhere or written by other programs, so
// it may hold symbolic links that point anywhere. A `VaultDir` holds a
// descriptor of the root and resolves each path beneath it: links that stay
// inside the vault are followed, a path that would leave it (through a link,
// an absolute link target outside the root, or "..") is refused with
// "path leaves the vault: {path}". Parent folders are resolved by the kernel
// (`openat2` with RESOLVE_BENEATH) where it allows that, and otherwise by
// opening each component with O_NOFOLLOW and following links by hand, never
// without a check.
//
// Paths are vault-relative ('/'-separated, "" or "." for the root) or absolute
// paths lexically under the root the vault was opened with (the form the
// command bodies build with `sanitize_relative`). The final component of an
// operation that changes an entry (unlink, rename, the target of a write) is
// never followed: a link there is the entry itself.
//
// Errors carry the operating system's message and no added context, with its
// errno in `Error::os_error()`, so callers keep their own messages; a refused
// path has os_error() == EXDEV. A path of PATH_MAX bytes or more fails with
// "path is too long" (ENAMETOOLONG) before any lookup.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/fs.hpp"

namespace nb_core {

// The path the kernel holds for the open descriptor `fd` (its real path, no
// link in it); fails for an entry that was removed meanwhile.
Result<std::filesystem::path> fd_path(int fd);

class VaultDir {
 public:
  // How parent folders are resolved. `Kernel` uses openat2 and drops to
  // `Walk` by itself when the kernel refuses the call; `Walk` (the fallback,
  // chosen directly by tests) opens one component at a time.
  enum class Resolution { Kernel, Walk };

  // Opens the folder `root` (links in `root` itself are followed: the user
  // handed it over). Fails with the operating system's message.
  static Result<VaultDir> open(const std::filesystem::path& root, Resolution resolution = Resolution::Kernel);

  VaultDir(VaultDir&&) noexcept = default;
  VaultDir& operator=(VaultDir&&) noexcept = default;

  // The root as passed to `open`.
  const std::filesystem::path& root() const { return root_; }
  // Whether the folder this vault holds is still the one its path names:
  // false once it was moved away, deleted or unmounted, when what is written
  // through it no longer lands at the path.
  bool at_its_path() const;
  // `path` as vault-relative path, lexically; fails with the refusal when an
  // absolute path is not under the root or ".." climbs above it.
  Result<std::filesystem::path> relative(const std::filesystem::path& path) const;
  // The root joined with the vault-relative form of `path`.
  Result<std::filesystem::path> absolute(const std::filesystem::path& path) const;

  // --- reading (links followed while they stay beneath the root) ---

  // Opens `path` with `flags` (O_RDONLY by default; O_CLOEXEC is always added,
  // and O_NONBLOCK unless O_PATH, so a pipe or device never blocks the open);
  // with O_CREAT a new file gets 0644 under the umask.
  Result<Fd> open_file(const std::filesystem::path& path, int flags = 0) const;
  // The whole regular file as bytes, as `nb_core::open_regular` opens it and
  // `read_limited` reads it, with the bound kMaxFileBytes.
  Result<std::string> read_file(const std::filesystem::path& path) const;
  // Metadata of what `path` names, links followed (stat) or not (lstat).
  Result<struct stat> stat(const std::filesystem::path& path) const;
  Result<struct stat> lstat(const std::filesystem::path& path) const;
  // Whether `stat` succeeds.
  bool exists(const std::filesystem::path& path) const;

  // The folder that holds the entry `path` (opened O_PATH, links on the way
  // followed beneath the root) and the entry's name in it.
  struct Parent {
    Fd dir;
    std::string leaf;
  };
  Result<Parent> parent_of(const std::filesystem::path& path) const;
  // Where the entry `path` really lies, as a vault-relative path: its folder
  // resolved (links followed beneath the root), its own name kept, so a link
  // is judged where it stands and a path through a link where it leads.
  Result<std::filesystem::path> located(const std::filesystem::path& path) const;

  struct Entry {
    std::string name;
    enum class Kind { File, Dir, Link, Other } kind;
  };
  // The entries of the folder `path` ("." and ".." left out), in the order the
  // file system gives; the kind is the entry's own (a link is a Link).
  Result<std::vector<Entry>> list(const std::filesystem::path& path) const;
  // The same for a folder already open as `dir_fd` (O_PATH will do).
  static Result<std::vector<Entry>> list_open(int dir_fd);

  // --- writing ---

  // A new file, created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) and open
  // for writing; anything already there, a dangling link too, fails with EEXIST.
  Result<Fd> create_file(const std::filesystem::path& path, unsigned mode = 0644) const;

  // A temporary file created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) in a
  // folder of the vault, open for writing. Dropping it without `commit` leaves
  // it on disk (a failed write keeps its temporary file for inspection).
  class TempFile {
   public:
    int fd() const { return file_.get(); }
    // Vault-relative path of the temporary file.
    const std::filesystem::path& path() const { return path_; }
    // Flushes the file to disk now; nothing may be written to it afterwards,
    // and `commit` does not flush it again (each flush waits for the disk).
    Status flush();
    // Flushes the file to disk (unless `flush` did), closes it and renames it
    // over `target` (vault-relative, in the same folder or another;
    // RENAME_NOREPLACE when `replace` is false), then flushes the target's
    // folder.
    // `failed_at`, when set, is told which step failed (flushing counts as
    // writing).
    Status commit(const VaultDir& vault, const std::filesystem::path& target, bool replace = true,
                  fs::AtomicStep* failed_at = nullptr);

   private:
    friend class VaultDir;
    Fd dir_;
    Fd file_;
    std::string name_;
    std::filesystem::path path_;
    bool flushed_ = false;
  };
  // In the folder `dir`, named `name`, or a random name ".tmp-XXXXXXXXXXXX"
  // when `name` is empty. A named temporary that already exists as a file or
  // link (left by a failed write, or planted) is removed first, never
  // followed; a folder there fails with the operating system's message. The
  // file gets `mode` exactly (not masked by the umask) when `exact_mode`,
  // else `mode` under the umask.
  Result<TempFile> create_temp(const std::filesystem::path& dir, std::string_view name = {}, unsigned mode = 0644,
                               bool exact_mode = false) const;

  struct AtomicWrite {
    // Leaf name of the temporary sibling; empty means `fs::tmp_sibling`'s.
    std::string tmp_name;
    // Mode of a new file (under the umask); a replaced regular file keeps its own.
    unsigned new_mode = 0644;
    // When set, told which step failed.
    fs::AtomicStep* failed_at = nullptr;
    // Missing parent folders are made; when false a missing folder fails the
    // write (a note whose folder went away is not brought back).
    bool make_parents = true;
    // A failed write removes its temporary sibling instead of leaving it.
    bool discard_on_failure = false;
    // Errors name the step as their context: "write {tmp}" or
    // "rename {tmp} → {path}", the paths as passed.
    bool name_step = false;
  };
  // Writes `bytes` to a temporary sibling of `path`, flushes it, renames it
  // over `path` and flushes the folder, so a reader or a power cut sees the
  // old or the new file, never a partial one. Creates missing parent folders
  // (unless told not to). A failure after the temporary file was created
  // leaves it in place unless `discard_on_failure`.
  Status write_atomic(const std::filesystem::path& path, std::string_view bytes, const AtomicWrite& how) const;
  Status write_atomic(const std::filesystem::path& path, std::string_view bytes) const {
    return write_atomic(path, bytes, AtomicWrite{});
  }
  // The same for a file of the program's own outside any vault (its settings,
  // journals and mirrors), named by its absolute path: the file's folder, made
  // when missing, serves as the root.
  static Status write_atomic_file(const std::filesystem::path& target, std::string_view bytes, const AtomicWrite& how);
  static Status write_atomic_file(const std::filesystem::path& target, std::string_view bytes) {
    return write_atomic_file(target, bytes, AtomicWrite{});
  }

  // Renames `from` to `to` (renameat2); with `replace` false an existing `to`
  // fails with EEXIST ("File exists").
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = true) const;
  // Copies the file `from` to `to` through a temporary file in `to`'s folder;
  // with `replace` false an existing `to` fails with EEXIST.
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = true) const;
  // The same from a file opened elsewhere (an outside file the user handed
  // over), read from its start whatever its offset; the copy gets its mode.
  // Both fail with "not a regular file" for a source that is none.
  Status copy_in(int from_fd, const std::filesystem::path& to, bool replace = true) const;
  // Removes the entry (a link itself, never its target).
  Status unlink(const std::filesystem::path& path) const;
  // Removes the empty folder.
  Status rmdir(const std::filesystem::path& path) const;
  // Removes the entry and, for a folder, everything in it; links inside are
  // removed, not followed. A missing entry removes nothing. The count is of
  // the entries removed.
  Result<std::uintmax_t> remove_all(const std::filesystem::path& path) const;
  // Creates the folder; an existing one fails with EEXIST.
  Status mkdir(const std::filesystem::path& path, unsigned mode = 0755) const;
  // Creates the folder and its missing parents; an existing folder is success.
  Status mkdirs(const std::filesystem::path& path) const;

 private:
  VaultDir(Fd root_fd, std::filesystem::path root, std::filesystem::path root_real, Resolution resolution);

  // Opens what the vault-relative `rel` names, following links beneath the
  // root; the final component is followed only when `follow_last`.
  Result<Fd> resolve(const std::filesystem::path& rel, int flags, bool follow_last,
                     const std::filesystem::path& shown) const;
  Result<TempFile> make_temp(Fd dir, const std::filesystem::path& dir_rel, std::string_view name, unsigned mode,
                             bool exact_mode) const;
  // Creates the folder `rel` and its missing parents; the folder, opened O_PATH.
  Result<Fd> make_dirs(const std::filesystem::path& rel, const std::filesystem::path& shown) const;
  Result<Fd> walk(const std::filesystem::path& rel, int flags, bool follow_last,
                  const std::filesystem::path& shown) const;

  Fd root_fd_;
  std::filesystem::path root_;
  std::filesystem::path root_real_;
  Resolution resolution_;
};

}  // namespace nb_core
