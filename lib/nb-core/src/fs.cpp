/*
 * Reads and writes whole files, narrows permissions to the owner, names temporary files and hashes
 * content. Failures come back as results carrying the system's message. Reading and writing loop
 * over short transfers and interrupted calls, and a test hook can make a write fail before its
 * first byte.
 */
#include "nb_core/fs.hpp"
#include "nb_core/write_fault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <xxhash.h>

#include "nb_core/fd.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"

namespace nb_core::fs {

namespace {
WriteFault& write_fault() {
  static WriteFault fault;
  return fault;
}
}  // namespace

void set_write_fault(WriteFault fault) { write_fault() = std::move(fault); }

// The hook is asked once per call, not once per chunk. A later failure can leave part of the bytes
// written, so the caller must not take the file as whole.
Status write_all(int fd, std::string_view bytes) {
  if (const auto& fault = write_fault())
    if (int e = fault(bytes); e != 0) return std::unexpected(Error(os_message(e), e));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(os_message(errno), errno));
    }
    // No progress and no errno: trying again could loop for ever.
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

// "a.md" gives "a.md.tmp", while "README" and ".env", which have no extension, give
// "README.md.tmp" and ".env.md.tmp". An extension that is not valid UTF-8 is replaced by "md.tmp".
std::filesystem::path tmp_sibling(const std::filesystem::path& target) {
  const std::string name = target.filename().native();
  auto dot = name.rfind('.');
  std::string tmp_name;
  if (dot == std::string::npos || dot == 0) {
    tmp_name = name + ".md.tmp";
  } else if (!unicode::valid_utf8(std::string_view(name).substr(dot + 1))) {
    tmp_name = name.substr(0, dot) + ".md.tmp";
  } else {
    tmp_name = name + ".tmp";
  }
  return target.parent_path() / tmp_name;
}

// A missing path counts as done. Links are left alone because chmod would change what they point
// to.
Status make_private(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_message(errno));
  }
  if (S_ISLNK(st.st_mode)) return {};
  mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
  // Compares the setuid, setgid and sticky bits as well, so a file of mode 04600 is reset to 0600.
  if ((st.st_mode & 07777) == want) return {};
  if (::chmod(path.c_str(), want) != 0) return fail(os_message(errno));
  return {};
}

Status make_private_tree(const std::filesystem::path& dir) {
  if (auto st = make_private(dir); !st) return st;
  std::error_code ec;
  // Looks at the link itself, so a linked folder is not walked; the iterator does not enter linked
  // folders by default either.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return {};
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    if (auto st = make_private(it->path()); !st) return st;
  }
  // A failed increment leaves the iterator at the end, which stops the loop, so its error has to
  // be picked up here.
  if (ec) return fail(ec.message());
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto fd = open_regular_outside(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_limited(fd->get(), kMaxFileBytes);
}

Result<std::string> read_all(int fd) {
  std::string out;
  struct stat st {};
  // The size is only a hint for the allocation; pipes report none and files can grow, so reading
  // goes on to end of file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(os_message(errno), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Fast but not cryptographic: different hashes prove a difference, equal ones do not prove
// sameness.
uint64_t content_hash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

}  // namespace nb_core::fs
