/*
 * Finds the Markdown notes of a vault and turns them into snapshots of their text, tasks and
 * wikilinks. `walk_notes` sends a `NoteWalker` down the folders by descriptor, and it hands over a
 * note as soon as it is found; both vault scans read the file inside that callback, through
 * `scan_file` and then `scan_content`. Two spellings of a path travel together: the NFC one is
 * stored and compared, the raw one opens the file. During a walk an entry that fails is logged and
 * passed over, so one bad note does not end the scan.
 */
#include "nb_vault/scan.hpp"

#include "folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "nb_core/vault_dir.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_parser/scan.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/note_names.hpp"
#include "nb_vault/path_meta.hpp"
#include "nb_vault/path_norm.hpp"
#include "nb_vault/wikilinks.hpp"

namespace nb_vault::scan {
namespace {

using folder_walk::ascii;
using folder_walk::kHeldLevels;
using folder_walk::open_subfolder;
using folder_walk::parent_again;

namespace fs = std::filesystem;

auto logger() { return nb_core::log::get("nb_vault::scan"); }

struct Meta {
  // In milliseconds from `mtime_ms`, as in the walker's `FoundNote`, so that the two can be
  // compared for equality.
  int64_t mtime = 0;
  uint64_t size = 0;
};

// Metadata with links followed beneath the vault; the OS message on failure.
nb_core::Result<Meta> stat_followed(const nb_core::VaultDir& vault, const fs::path& p) {
  auto st = vault.stat(p);
  if (!st) return std::unexpected(std::move(st.error()));
  return Meta{mtime_ms(st->st_mtim.tv_sec, st->st_mtim.tv_nsec), static_cast<uint64_t>(st->st_size)};
}

// The links a walk passed over: logged once at its end, however many.
struct SkippedLinks {
  size_t count = 0;
  fs::path first;

  void add(const fs::path& p) {
    if (count++ == 0) first = p;
  }
  void log(const char* message) const {
    if (count > 0) logger()->warn("{} count={} first={}", message, count, first.string());
  }
};

// Appends one listed name to a vault-relative path in its NFC form.
void append_component(std::string& out, std::string_view raw) {
  if (ascii(raw)) out.append(raw);
  else out.append(path_norm::component_nfc(raw));
}

// The walk of `walk_notes`. A folder's listing is read whole into buffers kept
// per depth and reused, so walking a large vault allocates nothing per note.
class NoteWalker {
 public:
  NoteWalker(const nb_core::VaultDir& vault, const OnFoundNote& on_note) : vault_(vault), on_note_(on_note) {}

  size_t run() {
    auto root = vault_.open_file("", O_RDONLY | O_DIRECTORY);
    struct stat st;
    if (!root || ::fstat(root->get(), &st) != 0) {
      // With the root open, the failure came from `fstat` and its reason is still in `errno`;
      // otherwise the open's own error holds it.
      const std::string why = root ? nb_core::os_message(errno) : root.error().message();
      logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", vault_.root().string(), why);
      return 0;
    }
    (void)walk(std::move(*root), st, 0);
    links_.log(
        "skipping symlinks during scan — symlinks are not followed, so their targets are invisible to the index");
    return found_;
  }

 private:
  // Offsets rather than pointers, because `names` may move as it grows. After "a.md" and "b" the
  // buffer is "a.md\0b\0", and "b" has name 5 and len 1.
  struct Listed {
    size_t name = 0;  // offset of the NUL-terminated name in `names`
    size_t len = 0;
    unsigned char type = DT_UNKNOWN;
  };
  struct Level {
    std::string names;
    std::vector<Listed> entries;
  };

  // The root is returned by itself, since joining an empty path to it would add a trailing
  // separator.
  fs::path shown() const { return raw_.empty() ? vault_.root() : vault_.root() / raw_; }

  // Reads the folder open at `dfd` into `level`; the errno on failure.
  static int list(int dfd, Level& level) {
    level.names.clear();
    level.entries.clear();
    // `closedir` closes the descriptor given to `fdopendir`, so it gets a duplicate and `dfd`
    // stays open for the caller's later calls. The two share one read position: `dfd` must not
    // have been listed before.
    const int dup = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return errno;
    DIR* d = ::fdopendir(dup);
    if (!d) {
      // Saved first, as `close` may overwrite `errno`.
      const int e = errno;
      ::close(dup);
      return e;
    }
    int err = 0;
    for (;;) {
      // `readdir` returns null both at the end and on failure, and `errno` alone tells them apart.
      // It is cleared on each turn because the `fstatat` below can leave a value behind.
      errno = 0;
      const dirent* de = ::readdir(d);
      if (!de) {
        err = errno;
        break;
      }
      const std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = de->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        // DT_FIFO stands for any other kind here; the walk ignores it.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      level.entries.push_back({level.names.size(), name.size(), type});
      level.names.append(name).push_back('\0');
    }
    ::closedir(d);
    return err;
  }

  // Walks the folder open at `dir` (identity `self`) and returns its
  // descriptor again, or an empty one when it was let go and could not be
  // found again (moved meanwhile): the walk then ends at the nearest folder
  // still held.
  nb_core::Fd walk(nb_core::Fd dir, const struct stat& self, size_t depth) {
    if (levels_.size() <= depth) levels_.emplace_back();
    Level& level = levels_[depth];
    // A listing that breaks off partway counts as failed, and none of the names already read is
    // visited. The descriptor is still returned, so the parent's walk can go on.
    if (const int e = list(dir.get(), level); e != 0) {
      logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", shown().string(), nb_core::os_message(e));
      return dir;
    }
    for (size_t i = 0; i < level.entries.size(); ++i) {
      const Listed entry = level.entries[i];
      // Stays valid during the recursion below, because deeper folders fill their own level's
      // buffer.
      const char* cname = level.names.data() + entry.name;
      const std::string_view name(cname, entry.len);
      const bool is_dir = entry.type == DT_DIR;
      // Depth 0 means the vault root to `is_ignored_entry`, so the root's own entries are passed
      // as depth 1.
      if (is_ignored_entry(name, is_dir, depth + 1)) continue;
      const bool note = entry.type == DT_REG && nb_core::vault_path::is_markdown_name(name);
      // Links get through whatever their name, just to be counted.
      if (!is_dir && !note && entry.type != DT_LNK) continue;

      // Both lengths are kept because the spellings can differ in size: a decomposed "é" takes 3
      // bytes in `raw_` and 2 in `rel_`.
      const size_t rel_len = rel_.size(), raw_len = raw_.size();
      if (!rel_.empty()) {
        rel_.push_back('/');
        raw_.push_back('/');
      }
      append_component(rel_, name);
      raw_.append(name);
      if (entry.type == DT_LNK) {
        links_.add(shown());
      } else if (is_dir) {
        nb_core::Fd child = open_subfolder(dir.get(), cname);
        struct stat child_st;
        if (!child || ::fstat(child.get(), &child_st) != 0) {
          logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", shown().string(),
                         nb_core::os_message(errno));
        } else {
          // From this depth on a folder is closed before its child is walked, which bounds the
          // number of open descriptors however deep the vault goes. The child's descriptor then
          // serves to find the folder again.
          if (depth >= kHeldLevels) dir = nb_core::Fd();
          child = walk(std::move(child), child_st, depth + 1);
          if (!dir) dir = parent_again(child, self);
        }
      } else {
        struct stat st;
        // The listing may be out of date, so the type is checked again along with size and time.
        // An entry that is no longer a regular file is dropped without a message.
        if (::fstatat(dir.get(), cname, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          logger()->warn("skip file path={} error=\"{}\"", shown().string(), nb_core::os_message(errno));
        } else if (S_ISREG(st.st_mode)) {
          // Counts notes handed over, including those the callback then fails to read.
          ++found_;
          on_note_(FoundNote{rel_, raw_, mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                             static_cast<uint64_t>(st.st_size)});
        }
      }
      rel_.resize(rel_len);
      raw_.resize(raw_len);
      // Checked after the paths are cut back, so the caller finds its own path intact even when
      // this folder's remaining entries are given up.
      if (!dir) return dir;
    }
    return dir;
  }

  const nb_core::VaultDir& vault_;
  const OnFoundNote& on_note_;
  std::deque<Level> levels_;  // a deque: a deeper level never moves a shallower one
  std::string rel_, raw_;
  SkippedLinks links_;
  size_t found_ = 0;
};

TaskEntry to_entry(nb_parser::scan::ScannedTask&& scanned, const path_meta::ProjectArea& pa) {
  auto& p = scanned.parsed;
  TaskEntry e;
  e.line = scanned.line;
  e.block_id = std::move(p.block_id);
  e.text = std::move(p.text);
  e.raw = std::move(scanned.raw);
  e.done = p.done;
  e.due = std::move(p.due);
  // The parser counts priorities from 0 ("!1") to 2 ("!3"); 3 means none.
  if (p.priority < 3) e.prio = static_cast<uint8_t>(p.priority + 1);
  // Copied, not moved: the same `pa` serves all the tasks of a note.
  e.project = pa.project;
  e.area = pa.area;
  e.tags = std::move(p.tags);
  e.has_today_marker = p.has_today_marker;
  e.done_date = std::move(p.done_date);
  e.visible_from = std::move(p.visible_from);
  return e;
}

}  // namespace

// Cuts off the fraction of a millisecond: 12 s and 345678901 ns give 12345. Times before 1970
// become 0.
int64_t mtime_ms(int64_t sec, int64_t nsec) {
  if (sec < 0) return 0;
  return sec * 1000 + nsec / 1'000'000;
}

// The root is never ignored, even when its own name starts with a dot. "target" and "node_modules"
// are ignored as folders only, dot names as files too.
bool is_ignored_entry(std::string_view name, bool is_dir, size_t depth) {
  if (depth == 0) return false;
  if (name.starts_with('.')) return true;
  return is_dir && (name == "target" || name == "node_modules");
}

// Applies the walker's name rules to a path's text without touching the disk. In "a/target/b.md",
// "a" passes, then "target" is followed by a slash, counts as a folder and gives false. Empty
// parts from doubled slashes are passed over.
bool is_scanned_note(std::string_view rel) {
  size_t depth = 0, pos = 0;
  for (;;) {
    const size_t slash = rel.find('/', pos);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = rel.substr(pos, last ? std::string_view::npos : slash - pos);
    if (!part.empty() && is_ignored_entry(part, !last, ++depth)) return false;
    if (last) return nb_core::vault_path::is_markdown_name(part);
    pos = slash + 1;
  }
}

// Compares whole components, so "/vault2/a.md" is not under "/vault". The disk is not consulted
// and ".." is kept as written, not resolved. A path equal to the root gives an empty string.
nb_core::Result<std::string> relative_to_unix(const fs::path& root, const fs::path& abs) {
  auto r = root.begin(), re = root.end();
  auto a = abs.begin(), ae = abs.end();
  for (; r != re; ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (a == ae || *a != *r) return nb_core::fail("{} not under {}", abs.string(), root.string());
    ++a;
  }
  std::string out;
  for (; a != ae; ++a) {
    const std::string& piece = a->native();
    if (piece.empty()) continue;  // a trailing separator
    if (!out.empty()) out.push_back('/');
    if (piece == "." || piece == "..") out += piece;
    else out += path_norm::component_nfc(piece);
  }
  return out;
}

nb_core::Result<FileSnapshot> scan_content(const fs::path& root, const fs::path& abs, std::string text, int64_t mtime,
                                           uint64_t size, const nb_core::vault::VaultPaths& paths) {
  auto rel = relative_to_unix(root, abs);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Must come before the path is moved into the snapshot.
  const auto pa = path_meta::derive_project_area(*rel, paths);
  FileSnapshot snap;
  snap.path = std::move(*rel);
  snap.mtime = mtime;
  snap.size = size;
  auto scanned = nb_parser::scan::scan_lines(text);
  snap.tasks.reserve(scanned.size());
  for (auto& task : scanned) snap.tasks.push_back(to_entry(std::move(task), pa));
  for (auto& link : wikilinks::extract_wikilinks(text)) snap.wikilinks.emplace_back(std::move(link));
  // Moved last, since both the task scan and the link extraction read from it.
  snap.content = std::move(text);
  return snap;
}

nb_core::Result<FileSnapshot> scan_file(const nb_core::VaultDir& vault, const fs::path& abs,
                                        const nb_core::vault::VaultPaths& paths) {
  // Taken before the read: if the file changes in between, the snapshot carries the older time
  // with the newer text, and a later comparison sees a difference and reads it again. The other
  // order could hide the change.
  auto meta = stat_followed(vault, abs);
  if (!meta) return std::unexpected(std::move(meta.error()).context("stat " + abs.string()));
  auto bytes = note_file::read(vault, abs);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("read " + abs.string()));
  if (!nb_core::unicode::valid_utf8(*bytes))
    return std::unexpected(nb_core::Error("stream did not contain valid UTF-8").context("read " + abs.string()));
  return scan_content(vault.root(), abs, std::move(*bytes), meta->mtime, meta->size, paths);
}

size_t walk_notes(const nb_core::VaultDir& vault, const OnFoundNote& on_note) {
  return NoteWalker(vault, on_note).run();
}

namespace {

void append_markdown_files(const nb_core::VaultDir& vault, const fs::path& dir,
                           const std::vector<nb_core::VaultDir::Entry>& entries, std::vector<fs::path>& out) {
  using Kind = nb_core::VaultDir::Entry::Kind;
  for (const auto& e : entries) {
    // These entries lie below the root, and any depth above 0 gives the same answer, so 1 does for
    // all levels.
    if (is_ignored_entry(nb_core::unicode::lossy_utf8(e.name), e.kind == Kind::Dir, 1)) continue;
    if (e.kind == Kind::File && nb_core::vault_path::is_markdown_name(e.name)) out.push_back(dir / e.name);
    if (e.kind != Kind::Dir) continue;
    // A subfolder that cannot be listed is left out silently; failing to list the starting folder
    // is an error in `markdown_files_below`.
    if (auto below = vault.list(dir / e.name)) append_markdown_files(vault, dir / e.name, *below, out);
  }
}

}  // namespace

nb_core::Result<std::vector<fs::path>> markdown_files_below(const nb_core::VaultDir& vault, const fs::path& dir) {
  std::vector<fs::path> out;
  auto st = vault.lstat(dir);
  // A missing folder, a file or a link to a folder gives an empty list, not an error.
  if (!st || !S_ISDIR(st->st_mode)) return out;
  auto entries = vault.list(dir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  append_markdown_files(vault, dir, *entries, out);
  return out;
}

std::vector<FileSnapshot> scan_vault(const fs::path& root, const nb_core::vault::VaultPaths& paths) {
  std::vector<FileSnapshot> out;
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) {
    logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", root.string(), vault.error().message());
    return out;
  }
  walk_notes(*vault, [&](const FoundNote& note) {
    // Built from the raw spelling, because a file system that compares names byte by byte would
    // not find a decomposed name under its NFC form.
    const fs::path abs = root / note.raw;
    auto snap = scan_file(*vault, abs, paths);
    if (!snap) {
      logger()->warn("skip file path={} error=\"{}\"", abs.string(), snap.error().chain());
      return;
    }
    out.push_back(std::move(*snap));
  });
  logger()->info("scan complete file_count={} root={}", out.size(), root.string());
  return out;
}

IncrementalScan scan_vault_incremental(const fs::path& root, const nb_core::vault::VaultPaths& paths,
                                       const KnownFiles& known, const Progress& progress) {
  IncrementalScan out;
  auto vault = nb_core::VaultDir::open(root);
  // The result is then empty, just as for a vault without notes; the log tells the two apart.
  if (!vault) {
    logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", root.string(), vault.error().message());
    return out;
  }
  walk_notes(*vault, [&](const FoundNote& note) {
    // Recorded before any read, so a note that cannot be read still counts as present.
    out.seen.emplace_back(note.path);
    if (progress) progress(out.seen.size(), out.seen.back());
    // Both values must be equal, not merely no newer: a file restored with an older time is read
    // again, and so is one whose size alone changed.
    if (auto it = known.find(out.seen.back());
        it != known.end() && it->second.first == note.mtime && it->second.second == static_cast<int64_t>(note.size)) {
      ++out.skipped;
      return;
    }
    const fs::path abs = root / note.raw;
    auto snap = scan_file(*vault, abs, paths);
    if (!snap) {
      logger()->warn("skip file path={} error=\"{}\"", abs.string(), snap.error().chain());
      return;
    }
    out.changed.push_back(std::move(*snap));
  });
  // Changed and skipped can add up to less than the total: with 10 seen, 7 skipped and 2 changed,
  // one note failed to be read and was logged above.
  logger()->info("incremental scan complete changed={} skipped={} total={} root={}", out.changed.size(), out.skipped,
                 out.seen.size(), root.string());
  return out;
}

}  // namespace nb_vault::scan
