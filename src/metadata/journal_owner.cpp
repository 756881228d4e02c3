#include "metadata/journal_owner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nb_core/log.hpp"

namespace nimbra::buffer_journal {
namespace {

constexpr const char* kOwnersDir = "owners";
// Lock files looked at per start: programs that ended leave theirs behind.
constexpr size_t kSweptAtMost = 4096;
constexpr int kLockTries = 3;

bool plain_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::filesystem::path lock_path(const std::filesystem::path& journal_dir, std::string_view id) {
  return journal_dir / kOwnersDir / fmt::format("{}.lock", id);
}

// Whether `fd` is still the file at `path`: another program's sweep may have
// removed the file between its creation and the lock taken on it.
bool still_at(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A new id with its lock taken and its file in place; empty when none could be made.
std::string take_lock(const std::filesystem::path& journal_dir) {
  std::random_device rd;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    const uint64_t token = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid());
    const std::string made = fmt::format("{:016x}", token);
    const auto path = lock_path(journal_dir, made);
    // Held, never closed: the lock lasts exactly as long as this program.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at(fd, path)) return made;
    ::close(fd);
  }
  return {};
}

}  // namespace

size_t sweep_ended_owners(const std::filesystem::path& journal_dir, std::string_view keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(journal_dir / kOwnersDir, ec);
  std::vector<std::string> ids;
  for (; !ec && it != std::filesystem::directory_iterator() && ids.size() < kSweptAtMost; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.size() != 21 || !name.ends_with(".lock")) continue;
    auto id = name.substr(0, 16);
    if (id != keep && plain_id(id)) ids.push_back(std::move(id));
  }
  size_t removed = 0;
  for (const auto& id : ids)
    if (!instance_running(journal_dir, id)) ++removed;
  return removed;
}

const std::string& this_instance(const std::filesystem::path& journal_dir) {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [&] {
    const auto dir = journal_dir / kOwnersDir;
    (void)::mkdir(dir.c_str(), 0700);
    id = take_lock(journal_dir);
    if (id.empty()) {
      nb_core::log::get("nimbra::journal")
          ->warn("journal owner lock unavailable; entries are written without an owner");
      return;
    }
    sweep_ended_owners(journal_dir, id);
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
