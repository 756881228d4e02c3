#include "nb_vault/note_rewrite.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "nb_core/fs.hpp"
#include "nb_vault/note_file.hpp"

namespace fs = std::filesystem;

namespace nb_vault::note_rewrite {
namespace {

// An outside program that writes faster than the note can be rewritten wins.
constexpr int kAttempts = 8;

using nb_core::VaultDir;

nb_core::Status write_sibling(const VaultDir& vault, const fs::path& path, std::string_view bytes, mode_t mode) {
  if (auto gone = vault.unlink(path); !gone && gone.error().os_error() != ENOENT) return gone;
  auto fd = vault.create_file(path, mode);
  if (!fd) return std::unexpected(std::move(fd.error()));
  nb_core::Status done = nb_core::fs::write_all(fd->get(), bytes);
  if (done && ::fchmod(fd->get(), mode) != 0) done = std::unexpected(nb_core::Error(nb_core::os_message(errno), errno));
  if (done && ::fsync(fd->get()) != 0) done = std::unexpected(nb_core::Error(nb_core::os_message(errno), errno));
  if (::close(fd->release()) != 0 && done) done = std::unexpected(nb_core::Error(nb_core::os_message(errno), errno));
  if (!done) (void)vault.unlink(path);
  return done;
}

// Moves `from` to `to` by rename; across file systems by a copy.
nb_core::Status move_into(const VaultDir& vault, const fs::path& from, const fs::path& to) {
  if (auto made = vault.mkdirs(to.parent_path()); !made) return made;
  auto moved = vault.rename(from, to, /*replace=*/true);
  if (moved || moved.error().os_error() != EXDEV) return moved;
  if (auto copied = vault.copy(from, to, true); !copied) return copied;
  return vault.unlink(from);
}

// Swaps two entries in one step (renameat2 with RENAME_EXCHANGE), each
// parent folder resolved beneath the vault. A file system without the swap
// answers EINVAL, a missing entry ENOENT.
nb_core::Status exchange(const VaultDir& vault, const fs::path& a, const fs::path& b) {
  auto da = vault.open_file(a.parent_path(), O_PATH | O_DIRECTORY);
  if (!da) return std::unexpected(std::move(da.error()));
  auto db = vault.open_file(b.parent_path(), O_PATH | O_DIRECTORY);
  if (!db) return std::unexpected(std::move(db.error()));
  if (::renameat2(da->get(), a.filename().c_str(), db->get(), b.filename().c_str(), RENAME_EXCHANGE) != 0) {
    const int e = errno;
    return std::unexpected(nb_core::Error(nb_core::os_message(e), e));
  }
  return {};
}

mode_t mode_of(const VaultDir& vault, const fs::path& note) {
  auto st = vault.lstat(note);
  return st && S_ISREG(st->st_mode) ? (st->st_mode & 07777) : 0644;
}

// Without the exchange: the backup copy first, then the note compared with
// what was read right before the rename.
nb_core::Result<Done> rewrite_by_rename(const VaultDir& vault, const fs::path& note, const fs::path& backup_copy,
                                        const Transform& transform, std::string cur, const fs::path& tmp) {
  const mode_t mode = mode_of(vault, note);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto next = transform(cur);
    if (!next) return Done{Outcome::Unchanged, std::move(cur), {}};
    if (auto made = vault.mkdirs(backup_copy.parent_path()); !made) return std::unexpected(made.error());
    if (auto saved = write_sibling(vault, backup_copy, cur, mode); !saved) return std::unexpected(saved.error());
    if (auto w = write_sibling(vault, tmp, *next, mode); !w) return std::unexpected(w.error());
    auto now = note_file::read(vault, note);
    if (!now) {
      (void)vault.unlink(tmp);
      if (now.error().os_error() == ENOENT) return Done{Outcome::Vanished, std::move(cur), {}};
      return std::unexpected(now.error());
    }
    if (*now != cur) {
      (void)vault.unlink(tmp);
      cur = std::move(*now);
      continue;
    }
    if (auto r = vault.rename(tmp, note, true); !r) {
      (void)vault.unlink(tmp);
      return std::unexpected(r.error());
    }
    return Done{Outcome::Written, std::move(cur), std::move(*next)};
  }
  return Done{Outcome::KeptChanging, std::move(cur), {}};
}

}  // namespace

std::vector<fs::path> temp_siblings(const fs::path& note) {
  const std::string leaf = note.filename().native();
  return {note.parent_path() / fmt::format(".{}.nb-op-a.tmp", leaf),
          note.parent_path() / fmt::format(".{}.nb-op-b.tmp", leaf)};
}

nb_core::Result<Done> rewrite(const VaultDir& vault, const fs::path& note, const fs::path& backup_copy,
                              const Transform& transform) {
  auto first = note_file::read(vault, note);
  if (!first) {
    if (first.error().os_error() == ENOENT) return Done{Outcome::Vanished, {}, {}};
    return std::unexpected(first.error());
  }
  const auto siblings = temp_siblings(note);
  const mode_t mode = mode_of(vault, note);
  // The backup's folders first: nothing changes when they cannot be made.
  if (auto made = vault.mkdirs(backup_copy.parent_path()); !made) return std::unexpected(made.error());
  std::string cur = std::move(*first);
  uint64_t expected = nb_core::fs::content_hash(cur);
  // The sibling that holds `cur` while the note holds an earlier new text.
  std::optional<fs::path> held;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto next = transform(cur);
    if (!next && !held) return Done{Outcome::Unchanged, std::move(cur), {}};
    std::string bytes = next ? std::move(*next) : cur;
    const fs::path tmp = held && *held == siblings[0] ? siblings[1] : siblings[0];
    if (auto w = write_sibling(vault, tmp, bytes, mode); !w) {
      if (held) (void)vault.rename(*held, note, true);
      return std::unexpected(w.error());
    }
    if (auto swapped = exchange(vault, tmp, note); !swapped) {
      const int e = swapped.error().os_error();
      if (e == EINVAL && !held) return rewrite_by_rename(vault, note, backup_copy, transform, std::move(cur), tmp);
      (void)vault.unlink(tmp);
      if (e == ENOENT) {
        if (held) (void)move_into(vault, *held, backup_copy);
        return Done{Outcome::Vanished, std::move(cur), {}};
      }
      if (held) (void)vault.rename(*held, note, true);
      return std::unexpected(swapped.error());
    }
    // `tmp` now holds what the note held an instant ago.
    auto displaced = vault.read_file(tmp);
    if (!displaced) return std::unexpected(displaced.error());
    if (nb_core::fs::content_hash(*displaced) == expected) {
      // `tmp` holds the replaced bytes, or after a second round our earlier
      // text while `held` holds the replaced bytes.
      const fs::path original = held ? *held : tmp;
      if (held) (void)vault.unlink(tmp);
      if (auto kept = move_into(vault, original, backup_copy); !kept) {
        // Without its backup copy the note gets its text back.
        if (exchange(vault, original, note)) (void)vault.unlink(original);
        return std::unexpected(kept.error());
      }
      return Done{Outcome::Written, std::move(cur), std::move(bytes)};
    }
    // Another program wrote in between: its bytes are the text to rewrite.
    if (held) (void)vault.unlink(*held);
    held = tmp;
    cur = std::move(*displaced);
    expected = nb_core::fs::content_hash(bytes);
  }
  // Still changing: the note gets the other program's newest text back.
  if (auto back = exchange(vault, *held, note); !back) return std::unexpected(back.error());
  (void)vault.unlink(*held);
  return Done{Outcome::KeptChanging, std::move(cur), {}};
}

nb_core::Status restore(const VaultDir& vault, const fs::path& note, const fs::path& backup_copy,
                        uint64_t written_hash) {
  auto swapped = exchange(vault, backup_copy, note);
  if (!swapped) {
    const int e = swapped.error().os_error();
    if (e == ENOENT && !vault.lstat(note)) return vault.rename(backup_copy, note, false);
    if (e != EINVAL) return swapped;
    auto now = note_file::read(vault, note);
    if (!now) return std::unexpected(now.error());
    if (nb_core::fs::content_hash(*now) != written_hash)
      return nb_core::fail("{} changed since it was rewritten; left as it is", note.string());
    return vault.rename(backup_copy, note, true);
  }
  // `backup_copy` now holds what the note held.
  auto displaced = vault.read_file(backup_copy);
  if (displaced && nb_core::fs::content_hash(*displaced) == written_hash) return vault.unlink(backup_copy);
  // Changed since the rewrite: that text stays.
  (void)exchange(vault, backup_copy, note);
  return nb_core::fail("{} changed since it was rewritten; left as it is", note.string());
}

}  // namespace nb_vault::note_rewrite
