/*
 * Does file work below one root folder, which VaultDir holds open as a descriptor. A path first
 * goes through relative, which makes it root-relative and rejects lexical escapes, then through
 * resolve, which lets openat2 or the component walk follow links while keeping them inside the
 * root. Operations that change an entry resolve its parent folder and then act on the last name
 * through that descriptor, so a link there is handled as an entry. Atomic writes and copies share
 * one route: a temporary file is made, filled, synced and renamed into place.
 */
#include "nb_core/vault_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"

namespace nb_core {
namespace stdfs = std::filesystem;
namespace {

// Symbolic links followed in one resolution before it fails with ELOOP, as the
// kernel counts them.
constexpr int kMaxLinks = 40;

// A file that `open_file` creates: the mode of a new note, under the umask.
constexpr mode_t kNewFileMode = 0644;

// Set once the kernel has refused openat2 (too old, or a seccomp filter): every
// later resolution walks at once.
std::atomic<bool> g_openat2_refused{false};

// The number is kept beside the message because callers branch on it, as remove_all and make_dirs
// do for ENOENT. It comes in as an argument so that building the message cannot disturb it.
std::unexpected<Error> os_fail(int errnum) { return std::unexpected(Error(os_message(errnum), errnum)); }

// What a reader gets for a pipe, a device or a socket at a file's path.
std::unexpected<Error> not_regular() { return std::unexpected(Error("not a regular file", EINVAL)); }

std::unexpected<Error> too_long() { return std::unexpected(Error("path is too long", ENAMETOOLONG)); }

// EXDEV is also what openat2 reports for an escape. File names may hold any bytes, hence the lossy
// conversion for the message.
std::unexpected<Error> leaves(const stdfs::path& shown) {
  return std::unexpected(Error(fmt::format("path leaves the vault: {}", unicode::lossy_utf8(shown.native())), EXDEV));
}

// Splits a path into the names to look up: "a//./b/" gives "a", "b". ".." is kept, since its
// meaning depends on the links passed before it.
std::vector<std::string> components(const stdfs::path& rel) {
  std::vector<std::string> out;
  for (const auto& c : rel) {
    const std::string& s = c.native();
    if (s.empty() || s == "." || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

// A count of 0 gives an empty path, which resolve takes as the root.
stdfs::path join(const std::vector<std::string>& parts, size_t count) {
  stdfs::path out;
  for (size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

// The part of the absolute `p` below `base`, when `p` lies under it lexically.
std::optional<stdfs::path> under(const stdfs::path& p, const stdfs::path& base) {
  // Compares whole components: with base "/v", "/v/a/../b" gives "b", while "/v2" gives "../v2"
  // and is refused below.
  stdfs::path rel = p.lexically_normal().lexically_relative(base);
  if (rel.empty()) return std::nullopt;
  if (rel == ".") return stdfs::path();
  if (*rel.begin() == "..") return std::nullopt;
  return rel;
}

Result<std::string> read_link(int link_fd) {
  std::string buf(256, '\0');
  for (;;) {
    // The empty name makes the call read the link that the descriptor itself refers to, so a swap
    // of the name in between has no effect.
    ssize_t n = ::readlinkat(link_fd, "", buf.data(), buf.size());
    if (n < 0) return os_fail(errno);
    // readlinkat cuts a long target without an error, so a completely full buffer counts as cut
    // and is doubled: 256, 512 and so on.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Result<std::vector<VaultDir::Entry>> read_entries(int dir_fd) {
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller keeps its
  // own. The two share one read position, so `dir_fd` should be freshly opened for a full listing.
  int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return os_fail(errno);
  DirHandle d(::fdopendir(dup));
  if (!d) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(dup);
    return os_fail(e);
  }
  std::vector<VaultDir::Entry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and it is
    // not cleared on success.
    errno = 0;
    const dirent* de = ::readdir(d.get());
    if (!de) {
      if (errno != 0) return os_fail(errno);
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = de->d_type;
    // Some file systems do not fill in the type, so it is asked for without following links.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir_fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      // DT_FIFO stands here for whatever is not a folder, link or regular file; it becomes
      // Kind::Other below.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    using Kind = VaultDir::Entry::Kind;
    Kind kind = type == DT_DIR ? Kind::Dir : type == DT_LNK ? Kind::Link : type == DT_REG ? Kind::File : Kind::Other;
    out.push_back({std::string(name), kind});
  }
  return out;
}

// Removes everything inside the folder `dir_fd`, never following a link.
// However deep the tree, one folder is open at a time: the walk climbs back by
// "..", checked against the folder it came down from, so a chain deeper than
// the descriptor limit is removed too.
Result<std::uintmax_t> remove_children(int dir_fd) {
  // Device and inode together identify a folder even if it is renamed while the walk is below it.
  struct Level {
    dev_t dev;  // of the folder above
    ino_t ino;
    std::string name;  // of this folder in it
  };
  std::vector<Level> down;
  // A descriptor of its own, so the walk can replace it while `dir_fd` stays with the caller.
  Fd here(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here) return os_fail(errno);
  std::uintmax_t removed = 0;
  for (;;) {
    auto entries = read_entries(here.get());
    if (!entries) return std::unexpected(std::move(entries.error()));
    const VaultDir::Entry* sub_dir = nullptr;
    for (const auto& e : *entries) {
      if (e.kind == VaultDir::Entry::Kind::Dir) {
        // One subfolder is enough per pass: after it is removed, this folder is opened and listed
        // again, which finds the next one. The other entries are unlinked in the same pass.
        if (!sub_dir) sub_dir = &e;
        continue;
      }
      if (::unlinkat(here.get(), e.name.c_str(), 0) != 0) return os_fail(errno);
      ++removed;
    }
    if (sub_dir) {
      struct stat st;
      if (::fstat(here.get(), &st) != 0) return os_fail(errno);
      // If the folder was swapped for a link after the listing, O_NOFOLLOW makes this fail instead
      // of entering the link's target.
      Fd sub(::openat(here.get(), sub_dir->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return os_fail(errno);
      // The name is copied because `sub_dir` points into `entries`, which ends with this pass.
      down.push_back({st.st_dev, st.st_ino, sub_dir->name});
      here = std::move(sub);
      continue;
    }
    // The count covers the contents but not `dir_fd` itself: for a file "f" and a folder "d"
    // holding "g", it is 3, after removing "f", "g" and "d".
    if (down.empty()) return removed;
    // Emptied: back up one level and remove it there.
    Fd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!up) return os_fail(errno);
    struct stat st;
    if (::fstat(up.get(), &st) != 0) return os_fail(errno);
    const Level& level = down.back();
    // The folder was moved elsewhere meanwhile: stop rather than climb there.
    if (st.st_dev != level.dev || st.st_ino != level.ino) return os_fail(ESTALE);
    if (::unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR) != 0) return os_fail(errno);
    ++removed;
    down.pop_back();
    here = std::move(up);
  }
}

Status rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, bool replace) {
  if (replace) {
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return os_fail(errno);
    return {};
  }
  // The kernel checks for the target and renames in one step, so a file created at the target
  // meanwhile is not overwritten. An existing target gives EEXIST, which is returned below.
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return os_fail(errno);
  // EINVAL: a file system without RENAME_NOREPLACE, or a folder moved into
  // itself. Folders cannot be hard-linked: check, then rename, which answers
  // the second case with its own EINVAL.
  struct stat st;
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return os_fail(EEXIST);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return os_fail(errno);
    return {};
  }
  // For a file a hard link fails on an existing target just as well, and the
  // source name is dropped after it.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return os_fail(errno);
  // If this fails, the file is left under both names, so its content is still reachable.
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) return os_fail(errno);
  return {};
}

Status fsync_dir(int dir_fd) {
  // Opened again because fsync refuses an O_PATH descriptor, which is what parent_of supplies.
  // Syncing the folder makes a rename in it survive a crash.
  Fd d(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return os_fail(errno);
  if (::fsync(d.get()) != 0) return os_fail(errno);
  return {};
}

std::string random_temp_name() {
  unsigned char bytes[6];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
  // six are filled. They become twelve hex digits after ".tmp-".
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return fmt::format(".tmp-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                     bytes[5]);
}

}  // namespace

VaultDir::VaultDir(Fd root_fd, stdfs::path root, stdfs::path root_real, Resolution resolution)
    : root_fd_(std::move(root_fd)), root_(std::move(root)), root_real_(std::move(root_real)), resolution_(resolution) {}

Result<VaultDir> VaultDir::open(const stdfs::path& root, Resolution resolution) {
  // The descriptor pins the folder itself: later lookups start there even if the folder is renamed
  // or another takes its path. O_PATH needs no read permission on it.
  Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  std::error_code ec;
  // The link-free path is kept next to the given one, because absolute paths and link targets may
  // use either spelling.
  stdfs::path real = stdfs::canonical(root, ec);
  if (ec) return os_fail(ec.value());
  return VaultDir(std::move(fd), root, std::move(real), resolution);
}

// Tells whether the root's path still names the folder held open, by device and inode. A failed
// lookup, such as for a removed path, also counts as no.
bool VaultDir::at_its_path() const {
  struct stat held {
  }, named{};
  if (::fstat(root_fd_.get(), &held) != 0 || ::stat(root_.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result<stdfs::path> VaultDir::relative(const stdfs::path& path) const {
  // Checked before any lookup: a path with thousands of components would
  // otherwise be resolved one by one, under whatever lock the caller holds.
  if (path.native().size() >= PATH_MAX) return too_long();
  stdfs::path rel = path;
  if (path.is_absolute()) {
    // Both spellings of the root are accepted: as it was given, then with its links resolved.
    auto r = under(path, root_.lexically_normal());
    if (!r) r = under(path, root_real_);
    if (!r) return leaves(path);
    rel = std::move(*r);
  }
  // Tracks the depth below the root after each name: "a/../b" goes 1, 0, 1 and passes, "a/../../b"
  // goes 1, 0, -1 and is refused. Links are not looked at here; resolve deals with them.
  int depth = 0;
  for (const auto& c : components(rel)) {
    depth += c == ".." ? -1 : 1;
    if (depth < 0) return leaves(path);
  }
  return rel;
}

Result<stdfs::path> VaultDir::absolute(const stdfs::path& path) const {
  auto rel = relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Joining an empty path would add a trailing slash to the root.
  return rel->empty() ? root_ : root_ / *rel;
}

// Opens a root-relative path with the given flags. `rel` should come from relative; `shown` is the
// caller's spelling and serves error messages only. Without `follow_last`, a link in the last
// place is not followed, and with O_PATH the link itself is opened.
Result<Fd> VaultDir::resolve(const stdfs::path& rel, int flags, bool follow_last, const stdfs::path& shown) const {
  if (resolution_ == Resolution::Kernel && !g_openat2_refused.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
    // openat2 answers EINVAL to a non-zero mode when the flags do not create a file.
    how.mode = (flags & O_CREAT) ? kNewFileMode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty path would fail with ENOENT, so the root is named as ".".
    const char* p = rel.empty() ? "." : rel.c_str();
    // Up to four tries, so constant renaming elsewhere cannot keep this looping; after the fourth
    // the walk takes over.
    for (int attempt = 0; attempt < 4; ++attempt) {
      long fd = ::syscall(SYS_openat2, root_fd_.get(), p, &how, sizeof how);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      int e = errno;
      if (e == EINTR || e == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
      if (e == ENOSYS || e == EPERM || e == E2BIG) {
        // Relaxed order is enough, since the flag guards no other data: a thread that misses it
        // just makes one more refused call.
        g_openat2_refused.store(true, std::memory_order_relaxed);
        break;
      }
      // EXDEV: a link or ".." led out, or an absolute link that may well point
      // back inside the root; the walk tells the two apart.
      if (e != EXDEV) return os_fail(e);
      break;
    }
  }
  return walk(rel, flags, follow_last, shown);
}

// Resolves one component at a time in user space. `pending` holds the names still to open and
// `stack` the folders entered. A link's target is put in front of the remaining names, so its
// parts go through the same checks as the caller's path.
Result<Fd> VaultDir::walk(const stdfs::path& rel, int flags, bool follow_last, const stdfs::path& shown) const {
  // The folders passed so far; ".." steps back along them, never to the real
  // parent of a folder, so nothing above the root is ever opened.
  std::vector<Fd> stack;
  auto here = [&] { return stack.empty() ? root_fd_.get() : stack.back().get(); };
  auto parts = components(rel);
  std::deque<std::string> pending(parts.begin(), parts.end());
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (stack.empty()) return leaves(shown);
      stack.pop_back();
      continue;
    }
    // Taken from the queue, not from the original path: after a final link is expanded, the last
    // name of its target becomes the last one.
    const bool last = pending.empty();
    if (last && !follow_last) {
      Fd fd(::openat(here(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
      if (!fd) return os_fail(errno);
      return fd;
    }
    // Opens the entry as it is: a link is not followed, a pipe does not block and no read
    // permission is needed. The type is then read from this descriptor.
    Fd entry(::openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // A missing last name is created when asked. This also covers a link to a missing file inside
    // the root, as the link has been expanded by then.
    if (!entry && errno == ENOENT && last && (flags & O_CREAT)) {
      Fd made(::openat(here(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
      if (!made) return os_fail(errno);
      return made;
    }
    if (!entry) return os_fail(errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return os_fail(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return os_fail(ELOOP);
      auto target = read_link(entry.get());
      if (!target) return std::unexpected(std::move(target.error()));
      stdfs::path t(*target);
      std::vector<std::string> next;
      // An absolute target must lie under the root in one of its two spellings, and then restarts
      // there: with root "/v", a link to "/v/x/y" clears the stack and queues "x", "y".
      if (t.is_absolute()) {
        auto inside = under(t, root_real_);
        if (!inside) inside = under(t, root_.lexically_normal());
        if (!inside) return leaves(shown);
        stack.clear();
        next = components(*inside);
      } else {
        next = components(t);
      }
      // For "a/b/c" where "b" links to "../d", the queue becomes "..", "d", "c": ".." drops "a"
      // and the walk ends at "d/c".
      pending.insert(pending.begin(), next.begin(), next.end());
      continue;
    }
    if (last) {
      // The descriptor in hand is already what an O_PATH caller wants. It was opened without
      // O_DIRECTORY, so that demand is checked here.
      if (flags & O_PATH) {
        if ((flags & O_DIRECTORY) && !S_ISDIR(st.st_mode)) return os_fail(ENOTDIR);
        return entry;
      }
      // Opened again by name with the real flags. Should a link have taken the name since the
      // check, O_NOFOLLOW makes this fail.
      Fd fd(::openat(here(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
      if (!fd) return os_fail(errno);
      return fd;
    }
    if (!S_ISDIR(st.st_mode)) return os_fail(ENOTDIR);
    stack.push_back(std::move(entry));
  }
  // The path ended on a folder already open: the root, or after "..", or a
  // link that led to a folder's own path.
  Fd fd(::openat(here(), ".", flags | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  return fd;
}

// Asks the kernel for the present path of an open descriptor, with links resolved, so it reflects
// renames made after opening.
Result<stdfs::path> fd_path(int fd) {
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return os_fail(errno);
  // readlink cuts silently, so a full buffer cannot be told from a cut path.
  if (static_cast<size_t>(n) >= buf.size()) return too_long();
  buf.resize(static_cast<size_t>(n));
  // A removed entry keeps its last path with this mark.
  if (buf.ends_with(" (deleted)") || buf.empty() || buf[0] != '/') return os_fail(ENOENT);
  return stdfs::path(buf);
}

// Gives the path below the real root with folder links resolved and the last name left as it is:
// if "l" links to "a/b", "l/n.md" gives "a/b/n.md". The last name need not exist.
Result<stdfs::path> VaultDir::located(const stdfs::path& path) const {
  auto parent = parent_of(path);
  if (!parent) {
    // The root itself has no parent.
    auto rel = relative(path);
    if (rel && components(*rel).empty()) return stdfs::path();
    return std::unexpected(std::move(parent.error()));
  }
  auto dir = fd_path(parent->dir.get());
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto inside = under(*dir, root_real_);
  if (!inside) return leaves(path);
  return *inside / parent->leaf;
}

// Splits a path into an open folder and the name in it: "a/b/c.md" gives "a/b" and "c.md". Links
// in the folder part are followed; the last name is not looked up, so it may be missing or a link.
Result<VaultDir::Parent> VaultDir::parent_of(const stdfs::path& path) const {
  auto rel = relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  auto parts = components(*rel);
  // The root has no name to act on, and ".." names a position, not an entry.
  if (parts.empty() || parts.back() == "..") return os_fail(EINVAL);
  auto dir = resolve(join(parts, parts.size() - 1), O_PATH | O_DIRECTORY, true, path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return Parent{std::move(*dir), parts.back()};
}

Result<Fd> VaultDir::open_file(const stdfs::path& path, int flags) const {
  auto rel = relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Never wait in open: a pipe opens at once (for writing without a reader it
  // fails with ENXIO) and a device does not wait for a carrier.
  if (!(flags & O_PATH)) flags |= O_NONBLOCK;
  return resolve(*rel, flags, true, path);
}

Result<std::string> VaultDir::read_file(const stdfs::path& path) const {
  auto fd = nb_core::open_regular(*this, path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_limited(fd->get(), kMaxFileBytes);
}

Result<struct stat> VaultDir::stat(const stdfs::path& path) const {
  // O_PATH reads metadata without read permission on the file and without opening a pipe or device
  // for input.
  auto fd = open_file(path, O_PATH);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return os_fail(errno);
  return st;
}

Result<struct stat> VaultDir::lstat(const stdfs::path& path) const {
  auto rel = relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Not following the last name makes fstat describe the link itself.
  auto fd = resolve(*rel, O_PATH, false, path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return os_fail(errno);
  return st;
}

// The path resolved without the metadata: a scan asks this of every note it
// writes, and the descriptor's fstat would be a third system call.
bool VaultDir::exists(const stdfs::path& path) const { return open_file(path, O_PATH).has_value(); }

Result<std::vector<VaultDir::Entry>> VaultDir::list(const stdfs::path& path) const {
  auto fd = open_file(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_entries(fd->get());
}

Result<std::vector<VaultDir::Entry>> VaultDir::list_open(int dir_fd) {
  // readdir needs a descriptor opened for reading.
  Fd dir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_fail(errno);
  return read_entries(dir.get());
}

Result<Fd> VaultDir::create_file(const stdfs::path& path, unsigned mode) const {
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  // O_EXCL fails with EEXIST on whatever holds the name, even a dangling link. The mode is subject
  // to the umask.
  Fd fd(::openat(parent->dir.get(), parent->leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return os_fail(errno);
  return fd;
}

// Lets a caller sync ahead of commit, which then skips its own fsync. Data written after this call
// is not covered by it.
Status VaultDir::TempFile::flush() {
  if (::fsync(file_.get()) != 0) return os_fail(errno);
  flushed_ = true;
  return {};
}

// Puts the finished temporary at `target`. `failed_at` is set on entering a stage, so it reads
// Rename after success too. The descriptor is closed on the way, so a TempFile can be committed
// once.
Status VaultDir::TempFile::commit(const VaultDir& vault, const stdfs::path& target, bool replace,
                                  fs::AtomicStep* failed_at) {
  if (failed_at) *failed_at = fs::AtomicStep::Write;
  // The content has to reach the disk before the new name does; otherwise a crash could leave the
  // target empty or partial.
  if (!flushed_ && ::fsync(file_.get()) != 0) return os_fail(errno);
  // Released first so that the Fd does not close it a second time. close can still report a late
  // write error, which stops the rename.
  if (::close(file_.release()) != 0) return os_fail(errno);
  if (failed_at) *failed_at = fs::AtomicStep::Rename;
  auto parent = vault.parent_of(target);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (auto r = rename_at(dir_.get(), name_, parent->dir.get(), parent->leaf, replace); !r) return r;
  // An error here comes after the rename: the target already has the new content, though its
  // durability is not confirmed.
  return fsync_dir(parent->dir.get());
}

Result<VaultDir::TempFile> VaultDir::create_temp(const stdfs::path& dir, std::string_view name, unsigned mode,
                                                 bool exact_mode) const {
  auto rel = relative(dir);
  if (!rel) return std::unexpected(std::move(rel.error()));
  auto dir_fd = resolve(*rel, O_PATH | O_DIRECTORY, true, dir);
  if (!dir_fd) return std::unexpected(std::move(dir_fd.error()));
  return make_temp(std::move(*dir_fd), *rel, name, mode, exact_mode);
}

Result<VaultDir::TempFile> VaultDir::make_temp(Fd dir, const stdfs::path& dir_rel, std::string_view name, unsigned mode,
                                               bool exact_mode) const {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  TempFile t;
  for (int attempt = 0;; ++attempt) {
    // A random name is drawn afresh on each try, while a given name is retried after the old entry
    // has been removed. After nine failed opens the error is returned.
    t.name_ = name.empty() ? random_temp_name() : std::string(name);
    t.file_ = Fd(::openat(dir.get(), t.name_.c_str(), flags, mode));
    if (t.file_) break;
    int e = errno;
    if (e != EEXIST || attempt >= 8) return os_fail(e);
    if (name.empty()) continue;
    // A named temporary left by a failed write, or planted as a link: removed
    // as an entry, so whatever a link points at stays untouched.
    struct stat st;
    if (::fstatat(dir.get(), t.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return os_fail(EISDIR);
    if (::unlinkat(dir.get(), t.name_.c_str(), 0) != 0 && errno != ENOENT) return os_fail(errno);
  }
  // The umask has trimmed the mode given to openat; fchmod sets it exactly.
  if (exact_mode && ::fchmod(t.file_.get(), mode) != 0) return os_fail(errno);
  // From here the TempFile owns the folder descriptor, so commit can rename from it even if the
  // folder has moved.
  t.dir_ = std::move(dir);
  t.path_ = dir_rel / t.name_;
  return t;
}

// Replaces or creates `path` in one step for readers: they see the old content or the new, never a
// part. A link at the path is itself replaced, not written through.
Status VaultDir::write_atomic(const stdfs::path& path, std::string_view bytes, const AtomicWrite& how) const {
  fs::AtomicStep step = fs::AtomicStep::Write;
  if (how.failed_at) *how.failed_at = step;
  auto rel = relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  auto parts = components(*rel);
  if (parts.empty() || parts.back() == "..") return os_fail(EINVAL);
  const std::string& leaf = parts.back();
  const std::string tmp_name =
      how.tmp_name.empty() ? fs::tmp_sibling(stdfs::path(leaf)).filename().native() : how.tmp_name;
  // Adds the failed step and both paths to an error when `name_step` asks for it. It captures
  // `step` by reference, so it names the stage commit had reached.
  auto named = [&](Status done) -> Status {
    if (done || !how.name_step) return done;
    const stdfs::path tmp = path.parent_path() / tmp_name;
    if (step == fs::AtomicStep::Write)
      return std::unexpected(std::move(done.error()).context(fmt::format("write {}", tmp.string())));
    return std::unexpected(
        std::move(done.error()).context(fmt::format("rename {} \u2192 {}", tmp.string(), path.string())));
  };
  const stdfs::path dir_rel = join(parts, parts.size() - 1);
  auto dir = how.make_parents ? make_dirs(dir_rel, path) : resolve(dir_rel, O_PATH | O_DIRECTORY, true, path);
  if (!dir) return named(std::unexpected(std::move(dir.error())));
  // A save keeps the permissions of the note it replaces.
  unsigned mode = how.new_mode;
  bool exact = false;
  struct stat st;
  // Only a regular file passes on its permissions; for a link, a folder or a missing entry
  // `new_mode` applies, under the umask.
  if (::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    exact = true;
  }
  auto tmp = make_temp(std::move(*dir), dir_rel, tmp_name, mode, exact);
  if (!tmp) return named(std::unexpected(std::move(tmp.error())));
  auto done = fs::write_all(tmp->fd(), bytes);
  if (done) done = tmp->commit(*this, *rel, true, &step);
  if (how.failed_at) *how.failed_at = step;
  // If the rename had already happened, the temporary name is gone and this does nothing to the
  // target.
  if (!done && how.discard_on_failure) ::unlinkat(tmp->dir_.get(), tmp->name_.c_str(), 0);
  return named(std::move(done));
}

// Writes a target for which no VaultDir is open: its parent folder is created if needed and serves
// as the root for this one write.
Status VaultDir::write_atomic_file(const stdfs::path& target, std::string_view bytes, const AtomicWrite& how) {
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto dir = open(target.parent_path());
  if (!dir) return std::unexpected(std::move(dir.error()));
  return dir->write_atomic(target.filename(), bytes, how);
}

Status VaultDir::rename(const stdfs::path& from, const stdfs::path& to, bool replace) const {
  // Both folders are resolved before anything changes, so a bad target leaves the source where it
  // was.
  auto src = parent_of(from);
  if (!src) return std::unexpected(std::move(src.error()));
  auto dst = parent_of(to);
  if (!dst) return std::unexpected(std::move(dst.error()));
  return rename_at(src->dir.get(), src->leaf, dst->dir.get(), dst->leaf, replace);
}

Status VaultDir::copy(const stdfs::path& from, const stdfs::path& to, bool replace) const {
  auto src = nb_core::open_regular(*this, from);
  if (!src) return std::unexpected(std::move(src.error()));
  return copy_in(src->get(), to, replace);
}

Status VaultDir::copy_in(int from_fd, const stdfs::path& to, bool replace) const {
  struct stat st;
  if (::fstat(from_fd, &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  auto rel = relative(to);
  if (!rel) return std::unexpected(std::move(rel.error()));
  auto dir = resolve(rel->parent_path(), O_PATH | O_DIRECTORY, true, to);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // An empty name asks for a random one. Just the permission bits are carried over, under the
  // umask; set-user-ID and similar bits are dropped.
  auto tmp = make_temp(std::move(*dir), rel->parent_path(), {}, st.st_mode & 0777, false);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  char buf[65536];
  for (off_t at = 0;;) {
    // pread takes its own offset, so the copy starts at the first byte and leaves the caller's
    // read position alone.
    ssize_t n = ::pread(from_fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because the cleanup may overwrite errno.
      int e = errno;
      ::unlinkat(tmp->dir_.get(), tmp->name_.c_str(), 0);
      return os_fail(e);
    }
    if (n == 0) break;
    if (auto w = fs::write_all(tmp->fd(), std::string_view(buf, static_cast<size_t>(n))); !w) {
      ::unlinkat(tmp->dir_.get(), tmp->name_.c_str(), 0);
      return w;
    }
    at += n;
  }
  // Renamed into place: a link at `to` is replaced, never written through, and
  // a source that is `to` itself is read in full before it is replaced.
  auto done = tmp->commit(*this, *rel, replace);
  // A copy that did not land leaves no stray temporary behind.
  if (!done) ::unlinkat(tmp->dir_.get(), tmp->name_.c_str(), 0);
  return done;
}

Status VaultDir::unlink(const stdfs::path& path) const {
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  // Removes the name itself, so for a link the target stays.
  if (::unlinkat(parent->dir.get(), parent->leaf.c_str(), 0) != 0) return os_fail(errno);
  return {};
}

Status VaultDir::rmdir(const stdfs::path& path) const {
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (::unlinkat(parent->dir.get(), parent->leaf.c_str(), AT_REMOVEDIR) != 0) return os_fail(errno);
  return {};
}

// Returns how many entries were removed; a missing path or parent folder counts as 0, not as an
// error. A link counts as 1 and its target is left alone.
Result<std::uintmax_t> VaultDir::remove_all(const stdfs::path& path) const {
  auto parent = parent_of(path);
  if (!parent) {
    if (parent.error().os_error() == ENOENT) return 0;
    return std::unexpected(std::move(parent.error()));
  }
  const int dir = parent->dir.get();
  // Points into `parent`, which has to outlive the last use below.
  const char* leaf = parent->leaf.c_str();
  struct stat st;
  if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    return os_fail(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, leaf, 0) != 0) return os_fail(errno);
    return 1;
  }
  Fd sub(::openat(dir, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return os_fail(errno);
  auto removed = remove_children(sub.get());
  if (!removed) return removed;
  // The folder must be empty by now: an entry added since the walk makes this fail, with the
  // earlier contents already gone.
  if (::unlinkat(dir, leaf, AT_REMOVEDIR) != 0) return os_fail(errno);
  return *removed + 1;
}

Status VaultDir::mkdir(const stdfs::path& path, unsigned mode) const {
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (::mkdirat(parent->dir.get(), parent->leaf.c_str(), mode) != 0) return os_fail(errno);
  return {};
}

Status VaultDir::mkdirs(const stdfs::path& path) const {
  auto rel = relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  auto made = make_dirs(*rel, path);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

// Opens `rel`, creating what is missing, and returns the last folder. With only "a" present,
// "a/b/c" finds "a", makes "b" in it and then "c" in "b"; `dir` trails one step behind as the
// place to create in.
Result<Fd> VaultDir::make_dirs(const stdfs::path& rel, const stdfs::path& shown) const {
  auto parts = components(rel);
  auto dir = resolve({}, O_PATH | O_DIRECTORY, true, shown);
  if (!dir) return dir;
  for (size_t i = 1; i <= parts.size(); ++i) {
    // Each prefix is resolved again from the root, so links and ".." along the way go through the
    // same checks as any lookup.
    const stdfs::path prefix = join(parts, i);
    auto next = resolve(prefix, O_PATH | O_DIRECTORY, true, shown);
    if (!next && next.error().os_error() == ENOENT) {
      // EEXIST is accepted because another process may have made the folder meanwhile; the second
      // resolve decides. For a dangling link that resolve fails with ENOENT, and the error is
      // returned.
      if (::mkdirat(dir->get(), parts[i - 1].c_str(), 0755) != 0 && errno != EEXIST) return os_fail(errno);
      next = resolve(prefix, O_PATH | O_DIRECTORY, true, shown);
    }
    if (!next) return next;
    dir = std::move(next);
  }
  return dir;
}

}  // namespace nb_core
