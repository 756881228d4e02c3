#pragma once
// The program's own write of a file of the open vault. The watcher is told of
// it right before it lands, so the rename's echo is dropped instead of being
// taken for an outside change; the file's hash baseline becomes the bytes
// written, so a window holding the note is not told of a change; a note is
// re-indexed here, since the watcher that would otherwise do it drops the echo.
// Callers hold the vault lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "nb_core/error.hpp"

namespace nimbra::vault_ops {

struct OwnWrite {
  // The file, absolute beneath the vault root, and its vault-relative key (of
  // the baseline and the index).
  std::filesystem::path abs;
  std::string rel;
  // What the write puts there; its hash becomes the baseline.
  std::string_view bytes;
  // Puts `bytes` at `abs`; unset, VaultDir::write_atomic with its defaults.
  // Registered with the watcher just before it runs: a write that takes long
  // (a large note flushed) is prepared first, so that its echo still falls
  // within the watcher's window.
  std::function<nb_core::Status()> write;
  // Notes are re-indexed; pictures and other files the index does not hold
  // are not.
  bool reindex = true;
  // The log line of a failed re-index.
  std::string_view reindex_warning = "post-write reindex failed";
};

struct OwnWritten {
  uint64_t hash = 0;
  // The re-index's outcome (logged when it failed): the write stands either
  // way, the index is behind.
  nb_core::Status indexed;
};

// The write's error is returned unchanged, its registration withdrawn (no
// echo will come); nothing else is touched then.
nb_core::Result<OwnWritten> write_own(OpenVault& v, const OwnWrite& w);

}  // namespace nimbra::vault_ops
