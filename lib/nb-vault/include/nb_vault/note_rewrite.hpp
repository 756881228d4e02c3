#pragma once
// Rewriting one note of a vault-wide operation (links after a rename, tags
// after a tag rename) without losing what another program writes to it at the
// same moment, and putting it back from its backup.
//
// The new text is written to a temporary sibling, which then trades places
// with the note in one step (a rename exchange). The sibling then holds the
// bytes that were replaced: when they are the bytes the new text was made
// from, they become the note's backup copy (renamed, so no space is needed);
// when another program wrote in between, the new text is made again from its
// bytes and the exchange repeats, so no outside change is overwritten. On a
// file system without the exchange, the note is compared with what was read
// right before a plain rename.
//
// The temporary siblings are hidden ("." + name + ".nb-op-a.tmp"), so the
// tree, the scan and the watcher never show them, and none is left behind by
// a failed write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_vault::note_rewrite {

// The new text of a note made from its current text, or nothing when the
// text needs no change.
using Transform = std::function<std::optional<std::string>(std::string_view current)>;

enum class Outcome {
  Written,       // the note holds `written`, made from `replaced`
  Unchanged,     // the current text needs no change
  Vanished,      // the note is gone
  KeptChanging,  // another program kept writing to it; left as that program wrote it
};

struct Done {
  Outcome outcome = Outcome::Unchanged;
  std::string replaced;  // the bytes the new text replaced (now in the backup copy)
  std::string written;
};

// Rewrites `note` (vault-relative or absolute under the root) from its current
// text; the replaced bytes end up at `backup_copy`, whose folders are made.
// A write that fails (a full disk) leaves the note and no temporary file.
nb_core::Result<Done> rewrite(const nb_core::VaultDir& vault, const std::filesystem::path& note,
                              const std::filesystem::path& backup_copy, const Transform& transform);

// Puts `backup_copy` back at `note` by renaming it there, provided `note`
// still holds the bytes hashed as `written_hash` (or is gone); a note changed
// since is left as it is and the error says so. Needs no free space.
nb_core::Status restore(const nb_core::VaultDir& vault, const std::filesystem::path& note,
                        const std::filesystem::path& backup_copy, uint64_t written_hash);

// The temporary siblings `rewrite` makes next to `note`.
std::vector<std::filesystem::path> temp_siblings(const std::filesystem::path& note);

}  // namespace nb_vault::note_rewrite
