#include "reminders/sync_writes.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace nimbra::reminders {
namespace {

struct Writes {
  std::mutex mu;
  // One hash per note: a later write replaces it, so the map grows with the
  // notes the runs wrote and not saved since, and no further.
  std::map<std::pair<std::string, std::string>, uint64_t> last;
};

Writes& writes() {
  static Writes w;
  return w;
}

}  // namespace

void remember_sync_write(const std::filesystem::path& root, const std::string& rel, uint64_t content_hash) {
  auto& w = writes();
  std::lock_guard lock(w.mu);
  w.last[{root.string(), rel}] = content_hash;
}

bool seen_on_disk(const std::filesystem::path& root, const std::string& rel, uint64_t content_hash) {
  auto& w = writes();
  std::lock_guard lock(w.mu);
  auto it = w.last.find({root.string(), rel});
  if (it == w.last.end()) return false;
  if (it->second == content_hash) return true;
  w.last.erase(it);
  return false;
}

void forget_sync_write(const std::filesystem::path& root, const std::string& rel) {
  auto& w = writes();
  std::lock_guard lock(w.mu);
  w.last.erase({root.string(), rel});
}

}  // namespace nimbra::reminders
