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
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes, const std::filesystem::path& tmp,
                    unsigned mode) {
  return write_atomic(target, bytes, tmp, mode, nullptr);
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes, const std::filesystem::path& tmp,
                    unsigned mode, AtomicStep* failed_at) {
  if (failed_at) *failed_at = AtomicStep::Write;
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(os_message(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (::fsync(fd.get()) != 0) return fail(os_message(errno));
  if (::close(fd.release()) != 0) return fail(os_message(errno));
  if (failed_at) *failed_at = AtomicStep::Rename;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(os_message(errno));
  return {};
}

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

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto tmp = target;
  tmp += ".tmp";
  return write_atomic(target, bytes, tmp);
}

Status make_private(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_message(errno));
  }
  if (S_ISLNK(st.st_mode)) return {};
  mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if ((st.st_mode & 07777) == want) return {};
  if (::chmod(path.c_str(), want) != 0) return fail(os_message(errno));
  return {};
}

Status make_private_tree(const std::filesystem::path& dir) {
  if (auto st = make_private(dir); !st) return st;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return {};
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    if (auto st = make_private(it->path()); !st) return st;
  }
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
  struct stat st{};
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

uint64_t content_hash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

}  // namespace nb_core::fs
