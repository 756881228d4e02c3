#include "nb_vault/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unordered_map>

#include "folder_walk.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"

namespace fs = std::filesystem;

namespace nb_vault {
namespace {

auto logger() { return nb_core::log::get("nb_vault::watcher"); }

// The components of `p` that name something: no empty trailing element, no ".".
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

// `dir`/`name` as text.
std::string joined(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (!dir.ends_with('/')) out += '/';
  out += name;
  return out;
}

// Number of leading components of `path` that make up `root`, or nothing.
std::optional<size_t> prefix_len(const std::vector<fs::path>& path, const std::vector<fs::path>& root) {
  if (root.size() > path.size()) return std::nullopt;
  for (size_t i = 0; i < root.size(); ++i)
    if (path[i] != root[i]) return std::nullopt;
  return root.size();
}

}  // namespace

std::string_view kind_name(ChangeKind k) { return k == ChangeKind::Upsert ? "upsert" : "remove"; }

void to_json(nlohmann::ordered_json& j, const VaultChange& c) {
  j = nlohmann::ordered_json::object();
  j["path"] = c.path;
  j["kind"] = kind_name(c.kind);
  if (!c.from.empty()) j["from"] = c.from;
}

void to_json(nlohmann::ordered_json& j, const FileConflict& c) {
  j = nlohmann::ordered_json::object();
  j["path"] = c.path;
  j["externalContent"] = c.external_content;
  j["externalHash"] = c.external_hash;
}

// ---------------------------------------------------------------------------
// Pure helpers

namespace watcher {

std::vector<VaultChange> coalesce_batch(std::vector<VaultChange> changes) {
  std::stable_sort(changes.begin(), changes.end(),
                   [](const VaultChange& a, const VaultChange& b) { return a.path < b.path; });
  std::vector<VaultChange> out;
  for (auto& c : changes) {
    if (!out.empty() && out.back().path == c.path) {
      if (c.kind == ChangeKind::Upsert) out.back().kind = ChangeKind::Upsert;
      if (out.back().from.empty()) out.back().from = std::move(c.from);
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::string> relative_to_unix(const fs::path& root, const fs::path& path) {
  auto pc = components(path);
  auto n = prefix_len(pc, components(root));
  if (!n) return std::nullopt;
  std::string out;
  for (size_t i = *n; i < pc.size(); ++i) {
    if (!out.empty()) out += '/';
    out += nb_core::unicode::nfc(nb_core::unicode::lossy_utf8(pc[i].native()));
  }
  return out;
}

fs::path canonical_or_keep(const fs::path& path) {
  std::error_code ec;
  auto c = fs::canonical(path, ec);
  if (!ec) return c;
  if (!path.has_parent_path() || !path.has_filename()) return path;
  auto parent = fs::canonical(path.parent_path(), ec);
  if (ec) return path;
  return parent / path.filename();
}

}  // namespace watcher

// ---------------------------------------------------------------------------
// InFlight

std::shared_ptr<InFlight> InFlight::create() { return std::make_shared<InFlight>(); }

void InFlight::register_write(const fs::path& path) { register_at(path, Clock::now()); }

void InFlight::register_at(const fs::path& path, Clock::time_point when) {
  auto key = watcher::canonical_or_keep(path);
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto age = when - it->second;
    if (age >= kEchoWindow) it = entries_.erase(it);
    else ++it;
  }
  entries_.emplace(std::move(key), when);
}

bool InFlight::consume(const fs::path& path) {
  auto now = Clock::now();
  auto key = watcher::canonical_or_keep(path);
  std::lock_guard lock(mu_);
  auto it = entries_.lower_bound(key);
  if (it == entries_.end() || it->first != key) return false;
  auto age = std::max(Clock::duration::zero(), now - it->second);
  entries_.erase(it);
  if (std::chrono::duration_cast<std::chrono::seconds>(age) < kEchoWindow) return true;
  logger()->trace("in-flight marker expired before its echo arrived — treating event as a real external change path={}",
                  key.string());
  return false;
}

void InFlight::clear(const fs::path& path) {
  auto key = watcher::canonical_or_keep(path);
  std::lock_guard lock(mu_);
  auto [first, last] = entries_.equal_range(key);
  if (first != last) entries_.erase(std::prev(last));
}

size_t InFlight::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// ---------------------------------------------------------------------------
// The inotify layer

namespace {

constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR |
                              IN_EXCL_UNLINK;

// What happened to a path, as far as merging raw events goes: a run of writes
// to one path counts once, anything else counts on its own (so an own save,
// seen as a rename onto the target, and an outside write right after it stay
// two events).
enum class RawClass { Create, Write, Delete, MoveFrom, MoveTo };

struct RawEvent {
  fs::path path;
  ChangeKind kind;
  RawClass cls;
  fs::path from;  // the other half of a rename (MoveTo only)
};

}  // namespace

struct Watcher::Core {
  fs::path root;
  fs::path canon;
  std::shared_ptr<InFlight> in_flight;
  Callback callback;
  int ino = -1;
  int wake = -1;
  nb_core::Fd root_fd;  // the vault folder; every walk starts here

  std::mutex mu;
  bool stopping = false;
  bool in_callback = false;
  std::optional<std::chrono::steady_clock::time_point> rescan_at;  // asked for by the receiver
  int rescans_asked = 0;                                           // since the receiver last applied one
  std::thread thread;

  // Thread-only state below.
  std::unordered_map<int, std::string> dirs;  // watch descriptor -> folder (canonical)
  std::map<std::string, int> wds;             // folder -> watch descriptor
  std::string meta;                           // canon/.nimbra, never watched
  std::vector<char> listing;                  // room for one folder's listing at a time
  std::vector<RawEvent> pending;
  std::map<fs::path, RawClass> last_class;  // per path of `pending`
  std::chrono::steady_clock::time_point first_event{};
  std::map<uint32_t, std::string> moved_dirs;  // cookie -> folder moved away, awaiting its other half
  std::map<uint32_t, fs::path> moved_from;     // cookie -> anything moved away, for the rename's origin
  bool rescan = false;
  bool limited = false;  // some folder could not be watched
  bool limit_logged = false;
  std::chrono::steady_clock::time_point next_fallback_scan{};

  ~Core() {
    if (ino >= 0) ::close(ino);
    if (wake >= 0) ::close(wake);
  }

  bool stop_requested() {
    std::lock_guard lock(mu);
    return stopping;
  }

  std::optional<std::chrono::steady_clock::time_point> asked_rescan_at() {
    std::lock_guard lock(mu);
    return rescan_at;
  }

  // True once the rescan the receiver asked for is due; it is then taken.
  bool take_asked_rescan(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu);
    if (!rescan_at || now < *rescan_at) return false;
    rescan_at.reset();
    return true;
  }

  // Adds (or refreshes) the watch of the folder open as `fd`, known as `dir`.
  // The watch is added through the descriptor, so it is on the folder that
  // was opened and checked, whatever `dir` names by now. False when it is not
  // watched.
  bool add_watch(int fd, const std::string& dir) {
    const std::string by_fd = fmt::format("/proc/self/fd/{}", fd);
    // The descriptor's entry in /proc is a link to the folder: followed.
    int wd = ::inotify_add_watch(ino, by_fd.c_str(), kDirMask & ~IN_DONT_FOLLOW);
    if (wd < 0) {
      int e = errno;
      if (e == ENOSPC) {
        limited = true;
        if (!limit_logged) {
          limit_logged = true;
          logger()->warn(
              "inotify watch limit reached; folders without a watch are covered by periodic scans root={} path={}",
              root.string(), dir);
        }
      } else if (e != ENOENT && e != ENOTDIR && e != ELOOP) {
        logger()->warn("watcher error error={}", fmt::format("watching {}: {}", dir, nb_core::os_message(e)));
      }
      return false;
    }
    auto it = dirs.find(wd);
    if (it != dirs.end() && it->second != dir) {
      // The folder was renamed while its events were lost; the watch follows it.
      auto w = wds.find(it->second);
      if (w != wds.end() && w->second == wd) wds.erase(w);
    }
    dirs[wd] = dir;
    wds[dir] = wd;
    return true;
  }

  void push(const fs::path& path, ChangeKind kind, RawClass cls, fs::path from = {}) {
    if (pending.empty()) first_event = std::chrono::steady_clock::now();
    auto it = last_class.find(path);
    if (cls == RawClass::Write && it != last_class.end() && it->second == RawClass::Write) return;
    last_class[path] = cls;
    pending.push_back({path, kind, cls, std::move(from)});
  }

  // Whether anything is at `path` (not following a final link).
  bool present(const fs::path& path) const {
    nb_core::Fd dir = open_below(path.parent_path());
    struct stat st;
    return dir && ::fstatat(dir.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // The vault-relative origin of a rename that left nothing behind, or "".
  std::string rename_origin(const fs::path& from) const {
    if (from.empty()) return {};
    auto rel = watcher::relative_to_unix(canon, from);
    if (!rel || nb_core::vault_path::in_meta_folder(*rel) || present(from)) return {};
    return std::move(*rel);
  }

  // Opens the folder `dir` below the root one component at a time, never
  // through a link: a folder swapped for a link to elsewhere is not opened.
  nb_core::Fd open_below(const fs::path& dir) const {
    auto parts = components(dir);
    auto n = prefix_len(parts, components(canon));
    if (!n) return nb_core::Fd();
    nb_core::Fd here(::openat(root_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = *n; here && i < parts.size(); ++i)
      here = nb_core::Fd(::openat(here.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return here;
  }

  // Watches `dir` and every folder below it (links are not followed, ".nimbra"
  // is left out); with `report`, every entry found becomes an upsert, so the
  // files of a folder created or moved in reach the index.
  void add_tree(const fs::path& dir, bool report) {
    nb_core::Fd fd = open_below(dir);
    if (fd) add_tree_at(fd.get(), dir.native(), report);
  }

  // The same for the folder open as `fd` and not read from yet: its entries
  // are read and its folders opened from that descriptor.
  void add_tree_at(int fd, const std::string& dir, bool report) {
    if (nb_core::vault_path::is_under(std::string_view(dir), meta)) return;
    add_watch(fd, dir);
    std::vector<std::pair<std::string, bool>> entries;  // what is reported or walked into
    folder_walk::list_entries(fd, listing, [&](std::string_view name, unsigned char type) {
      bool is_dir = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::fstatat(fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (report || is_dir) entries.emplace_back(std::string(name), is_dir);
    });
    for (const auto& [name, is_dir] : entries) {
      const std::string p = joined(dir, name);
      if (report) push(p, ChangeKind::Upsert, RawClass::Create);
      if (!is_dir) continue;
      // Swapped for a link since it was listed: not opened, so not watched.
      nb_core::Fd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) add_tree_at(sub.get(), p, report);
    }
  }

  // Calls `f` with the entry of `wds` for `dir` and for every folder below
  // it; `f` returns the iterator after the entry (it may erase it).
  template <typename F>
  void each_watch_below(const std::string& dir, F&& f) {
    if (auto it = wds.find(dir); it != wds.end()) f(it);
    const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
    for (auto it = wds.lower_bound(prefix); it != wds.end() && it->first.starts_with(prefix);) it = f(it);
  }

  // Forgets the watches of `dir` and everything below it.
  void drop_tree(const std::string& dir) {
    each_watch_below(dir, [&](auto it) {
      ::inotify_rm_watch(ino, it->second);
      dirs.erase(it->second);
      return wds.erase(it);
    });
  }

  // The watches of a folder renamed inside the vault follow it: re-key them.
  void move_tree(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    each_watch_below(from, [&](auto it) {
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      return wds.erase(it);
    });
    for (auto& [p, wd] : moved) {
      dirs[wd] = p;
      wds[p] = wd;
    }
  }

  void resync_watches() {
    limited = false;
    moved_dirs.clear();
    moved_from.clear();
    add_tree(canon, false);
  }

  void handle(const struct inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      logger()->warn("watcher error error={}", "event queue overflowed; rescanning the vault");
      rescan = true;
      if (pending.empty()) first_event = std::chrono::steady_clock::now();
      resync_watches();
      return;
    }
    auto it = dirs.find(e.wd);
    if (it == dirs.end()) return;
    const std::string dir = it->second;
    if (e.mask & IN_IGNORED) {
      auto w = wds.find(dir);
      if (w != wds.end() && w->second == e.wd) wds.erase(w);
      dirs.erase(it);
      return;
    }
    if (e.len == 0 || e.name[0] == '\0') {
      if ((e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && dir == canon)
        logger()->warn("watcher error error={}", fmt::format("vault folder {} was removed or moved", root.string()));
      return;
    }
    const fs::path path = joined(dir, e.name);
    const bool is_dir = e.mask & IN_ISDIR;
    if (e.mask & IN_CREATE) {
      push(path, ChangeKind::Upsert, RawClass::Create);
      if (is_dir) add_tree(path, true);
    }
    if ((e.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) && !is_dir) push(path, ChangeKind::Upsert, RawClass::Write);
    if (e.mask & IN_DELETE) push(path, ChangeKind::Remove, RawClass::Delete);
    if (e.mask & IN_MOVED_FROM) {
      push(path, ChangeKind::Remove, RawClass::MoveFrom);
      if (is_dir) moved_dirs[e.cookie] = path.native();
      moved_from[e.cookie] = path;
    }
    if (e.mask & IN_MOVED_TO) {
      fs::path from;
      if (auto m = moved_from.find(e.cookie); m != moved_from.end()) {
        from = std::move(m->second);
        moved_from.erase(m);
      }
      push(path, ChangeKind::Upsert, RawClass::MoveTo, std::move(from));
      if (is_dir) {
        auto m = moved_dirs.find(e.cookie);
        if (m != moved_dirs.end()) {
          move_tree(m->second, path.native());
          moved_dirs.erase(m);
        }
        add_tree(path, true);
      }
    }
  }

  // Reads every queued event. False when the descriptor failed.
  bool drain() {
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(ino, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        logger()->warn("watcher error error={}", nb_core::os_message(errno));
        return false;
      }
      if (n == 0) return true;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        handle(*e);
        p += sizeof(struct inotify_event) + e->len;
      }
    }
  }

  WatchBatch take_batch() {
    // A folder moved away without a counterpart left the vault: stop watching it.
    for (auto& [cookie, dir] : moved_dirs) drop_tree(dir);
    moved_dirs.clear();
    moved_from.clear();
    WatchBatch batch;
    batch.rescan = std::exchange(rescan, false);
    for (auto& ev : pending) {
      // An own write reaches its path only by the rename of its temporary
      // file; any other event there (another program writing in place, even
      // while the save runs) is an outside change.
      if (ev.cls == RawClass::MoveTo && in_flight && in_flight->consume(ev.path)) {
        logger()->trace("echo filtered path={}", ev.path.string());
        continue;
      }
      auto rel = watcher::relative_to_unix(canon, ev.path);
      if (!rel || nb_core::vault_path::in_meta_folder(*rel)) continue;
      batch.changes.push_back({std::move(*rel), ev.kind, rename_origin(ev.from)});
    }
    pending.clear();
    last_class.clear();
    batch.changes = watcher::coalesce_batch(std::move(batch.changes));
    return batch;
  }

  // Hands one batch to the callback unless the watcher is being stopped.
  // False when the thread should end.
  bool deliver(WatchBatch batch) {
    {
      std::lock_guard lock(mu);
      if (stopping) return false;
      in_callback = true;
    }
    try {
      callback(std::move(batch));
    } catch (const std::exception& ex) { logger()->warn("watcher error error={}", ex.what()); }
    std::lock_guard lock(mu);
    in_callback = false;
    return !stopping;
  }

  void run() {
    using namespace std::chrono;
    next_fallback_scan = steady_clock::now() + kFallbackScanEvery;
    for (;;) {
      auto now = steady_clock::now();
      int timeout = -1;
      if (!pending.empty() || rescan)
        timeout =
            static_cast<int>(std::max<int64_t>(0, duration_cast<milliseconds>(first_event + kDebounce - now).count()));
      if (limited) {
        int t = static_cast<int>(std::max<int64_t>(0, duration_cast<milliseconds>(next_fallback_scan - now).count()));
        timeout = timeout < 0 ? t : std::min(timeout, t);
      }
      if (auto at = asked_rescan_at()) {
        int t = static_cast<int>(std::max<int64_t>(0, duration_cast<milliseconds>(*at - now).count()));
        timeout = timeout < 0 ? t : std::min(timeout, t);
      }
      struct pollfd fds[2] = {{ino, POLLIN, 0}, {wake, POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (r < 0 && errno != EINTR) {
        logger()->warn("watcher error error={}", nb_core::os_message(errno));
        return;
      }
      if (stop_requested()) return;
      if (r > 0 && (fds[1].revents & POLLIN)) {
        uint64_t n;
        [[maybe_unused]] auto got = ::read(wake, &n, sizeof n);
      }
      if (r > 0 && (fds[0].revents & POLLIN) && !drain()) return;
      now = steady_clock::now();
      if (take_asked_rescan(now)) {
        rescan = true;
        if (pending.empty()) first_event = now - kDebounce;
      }
      if (limited && now >= next_fallback_scan) {
        next_fallback_scan = now + kFallbackScanEvery;
        resync_watches();
        rescan = true;
        if (pending.empty()) first_event = now - kDebounce;
      }
      if ((!pending.empty() || rescan) && now >= first_event + kDebounce) {
        auto batch = take_batch();
        if (batch.changes.empty() && !batch.rescan) continue;
        if (!deliver(std::move(batch))) return;
      }
    }
  }
};

nb_core::Result<std::unique_ptr<Watcher>> Watcher::start(const fs::path& root, std::shared_ptr<InFlight> in_flight,
                                                         Callback callback) {
  auto core = std::make_shared<Core>();
  core->root = root;
  std::error_code ec;
  core->canon = fs::canonical(root, ec);
  if (ec) core->canon = root;
  core->meta = (core->canon / nb_core::vault_path::kMetaFolder).native();
  core->in_flight = std::move(in_flight);
  core->callback = std::move(callback);

  core->ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core->ino < 0) return nb_core::fail(nb_core::Error(nb_core::os_message(errno)).context("creating debouncer"));
  core->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core->wake < 0) return nb_core::fail(nb_core::Error(nb_core::os_message(errno)).context("creating debouncer"));

  core->root_fd = nb_core::Fd(::open(core->canon.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!core->root_fd)
    return nb_core::fail(nb_core::Error(nb_core::os_message(errno)).context(fmt::format("watching {}", root.string())));
  const std::string by_fd = fmt::format("/proc/self/fd/{}", core->root_fd.get());
  int wd = ::inotify_add_watch(core->ino, by_fd.c_str(), kDirMask & ~IN_DONT_FOLLOW);
  if (wd < 0) {
    int e = errno;
    if (e != ENOSPC)
      return nb_core::fail(nb_core::Error(nb_core::os_message(e)).context(fmt::format("watching {}", root.string())));
    core->add_watch(core->root_fd.get(), core->canon.native());  // logs the limit and marks the fallback
  } else {
    core->dirs[wd] = core->canon.native();
    core->wds[core->canon.native()] = wd;
  }
  core->add_tree(core->canon, false);

  core->thread = std::thread([c = core] { c->run(); });
  logger()->info("watcher started root={}", root.string());
  return std::unique_ptr<Watcher>(new Watcher(std::move(core)));
}

Watcher::Watcher(std::shared_ptr<Core> core) : core_(std::move(core)) {}

void Watcher::stop_and_wait() {
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(core_->wake, &one, sizeof one);
  if (core_->thread.joinable() && core_->thread.get_id() != std::this_thread::get_id()) core_->thread.join();
}

int Watcher::request_rescan() {
  using namespace std::chrono;
  int asked;
  {
    std::lock_guard lock(core_->mu);
    asked = ++core_->rescans_asked;
    const auto after = std::min<milliseconds>(30s, 2s * (1 << std::min(asked - 1, 4)));
    auto at = steady_clock::now() + after;
    if (!core_->rescan_at || at < *core_->rescan_at) core_->rescan_at = at;
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(core_->wake, &one, sizeof one);
  return asked;
}

bool Watcher::rescan_applied() {
  std::lock_guard lock(core_->mu);
  return std::exchange(core_->rescans_asked, 0) > 0;
}

bool Watcher::rescan_outstanding() {
  std::lock_guard lock(core_->mu);
  return core_->rescans_asked > 0;
}

Watcher::~Watcher() {
  bool busy;
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
    busy = core_->in_callback;
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(core_->wake, &one, sizeof one);
  if (!core_->thread.joinable()) return;
  if (busy || core_->thread.get_id() == std::this_thread::get_id()) core_->thread.detach();
  else core_->thread.join();
}

}  // namespace nb_vault
