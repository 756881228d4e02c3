#include "metadata/journal_owner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "nb_core/log.hpp"

namespace nimbra::buffer_journal {
namespace {

constexpr const char* kOwnersDir = "owners";

bool plain_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::filesystem::path lock_path(const std::filesystem::path& journal_dir, std::string_view id) {
  return journal_dir / kOwnersDir / fmt::format("{}.lock", id);
}

}  // namespace

const std::string& this_instance(const std::filesystem::path& journal_dir) {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [&] {
    std::random_device rd;
    const uint64_t token = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid());
    const std::string made = fmt::format("{:016x}", token);
    const auto dir = journal_dir / kOwnersDir;
    (void)::mkdir(dir.c_str(), 0700);
    // Held, never closed: the lock lasts exactly as long as this program.
    const int fd = ::open(lock_path(journal_dir, made).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      nb_core::log::get("nimbra::journal")->warn("journal owner lock unavailable; entries are written without an owner");
      if (fd >= 0) ::close(fd);
      return;
    }
    id = made;
  });
  return id;
}

bool instance_running(const std::filesystem::path& journal_dir, std::string_view id) {
  if (!plain_id(id)) return false;
  const auto path = lock_path(journal_dir, id);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // Still holding the free lock, so no program can be starting on it meanwhile.
  if (!held) ::unlink(path.c_str());
  ::close(fd);
  return held;
}

}  // namespace nimbra::buffer_journal
