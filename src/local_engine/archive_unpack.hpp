#pragma once
// Unpacking a gzip-compressed tar archive (the local engine's release) into
// a folder, with libarchive. Nothing lands outside the folder: names that are
// absolute or climb with "..", links whose target is absolute or climbs with "..", hard
// links to outside names and device, pipe or socket entries are refused, and
// nothing is written through a link. Owners are never restored; modes are
// capped at 0755 (no set-id bits, nothing writable by others) and folders stay
// open to their owner.

#include <cstdint>
#include <string>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::ki::archive {

// Every entry counts this much towards the bound besides its bytes: a block
// on disk, so that an archive of countless empty entries is bounded too.
inline constexpr uint64_t kEntryBytes = 4096;

// Unpacks the archive read from `archive_fd` into `dest`, writing at most
// `max_bytes` (file bytes, holes and copies of hard links included, and
// kEntryBytes per entry); past it the unpacking stops with "mehr als {} Bytes
// entpackt". The error is libarchive's text or the refusal of an entry; what
// was written before a failure stays for the caller to remove.
nb_core::Status unpack_tar_gz(int archive_fd, const nb_core::VaultDir& dest, uint64_t max_bytes);

}  // namespace nimbra::ki::archive
