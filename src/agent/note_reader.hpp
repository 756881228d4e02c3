#pragma once
// How the assistant reads a note the page or a model names: beneath the vault
// only (a link that leads out is refused), never a hidden path, regular files
// only (a FIFO would block the reader for ever), and never more than a bound
// of bytes, however large the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/vault_dir.hpp"

namespace nimbra::ki {

inline constexpr const char* kHiddenRefused = "hidden paths are not allowed";
// What a note read takes at most: 20,001 characters of four bytes, enough to
// tell whether a note of 20,000 characters goes on.
inline constexpr size_t kNoteBytes = 80004;

// Whether a component of the vault-relative `rel` begins with a dot.
bool has_hidden_component(std::string_view rel);

struct NoteRead {
  enum class Kind { Text, Missing, Unreadable, OutsideVault };
  Kind kind = Kind::Missing;
  std::string text;      // Text: valid UTF-8, at most the bound, cut after a whole character
  bool cut = false;      // Text: the file holds more
  uint64_t links = 0;    // Text: the file's number of hard links
  std::string location;  // Text: where the file read really lies, vault-relative (links followed)
  std::string reason;    // otherwise: why, as the vault layer or the system says it
};

// Reads at most `max_bytes` of the file at `abs` (under the vault's root).
// Invalid UTF-8 and anything but a regular file are Unreadable.
NoteRead read_note(const nb_core::VaultDir& vault, const std::filesystem::path& abs, size_t max_bytes);

// A note is private when its front matter marks it (`front_matter_marks_private`)
// or when it cannot be read; a missing note is not private.
bool is_private(const NoteRead& note);

}  // namespace nimbra::ki
