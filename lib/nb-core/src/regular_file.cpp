#include "nb_core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nb_core {
namespace {

std::unexpected<Error> os_fail(int e) { return std::unexpected(Error(os_message(e), e)); }

// Non-blocking at the open, so a named pipe answers at once instead of
// waiting for a writer; blocking again once it is known to be a file.
Result<Fd> checked(Fd fd) {
  struct stat st{};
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
  struct stat st{};
  if (::fstat(fd, &st) != 0) return os_fail(errno);
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > limit) return too_large();
  // One byte beyond the bound tells a file that grew since the check.
  std::string out(std::min<size_t>(static_cast<size_t>(st.st_size), limit) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) return too_large();
      out.resize(std::min(limit + 1, out.size() * 2));
    }
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return too_large();
  out.resize(got);
  return out;
}

}  // namespace nb_core
