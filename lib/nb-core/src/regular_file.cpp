#include "nb_core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nb_core {
namespace {

std::unexpected<Error> os_fail(int e) { return std::unexpected(Error(os_message(e), e)); }

// Non-blocking at the open, so a named pipe answers at once instead of
// waiting for a writer; blocking again once it is known to be a file.
Result<Fd> checked(Fd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("not a regular file", kNotRegularFile));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_fail(errno);
  return fd;
}

constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

Result<Fd> open_regular(const VaultDir& vault, const std::filesystem::path& path) {
  auto fd = vault.open_file(path, kFlags);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return checked(std::move(*fd));
}

Result<Fd> open_regular_outside(const std::filesystem::path& real) {
  Fd fd(::open(real.c_str(), kFlags | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  return checked(std::move(fd));
}

Result<std::string> read_limited(int fd, size_t limit) {
  auto too_large = [] { return std::unexpected(Error("file is too large", EFBIG)); };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail(errno);
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > limit) return too_large();
  // One byte beyond the bound tells a file that grew since the check.
  auto out = read_head(fd, limit + 1);
  if (out && out->size() > limit) return too_large();
  return out;
}

Result<std::string> read_head(int fd, size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail(errno);
  // Room for one byte past the size the file claims: the read that finds
  // nothing there ends the loop without growing the buffer.
  const size_t claimed = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string out(claimed < limit ? claimed + 1 : limit, '\0');
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= limit) break;
      out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Status read_chunks(int fd, const std::function<void(std::string_view)>& each) {
  std::string buf(size_t{1} << 20, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    if (n == 0) return {};
    each(std::string_view(buf.data(), static_cast<size_t>(n)));
    at += n;
  }
}

}  // namespace nb_core
