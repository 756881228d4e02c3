#pragma once
// Crash-safe copies of unsaved editor buffers, kept outside the vault in the
// folder "buffer-journal" of the application data directory: one compact JSON
// entry per (vault root, note path), named by the FNV-1a 64 hash of the pair.
// The folder is private to the user (0700) and the entries 0600, since they
// hold note text that never reached the vault.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nimbra::buffer_journal {

inline constexpr const char* kDirName = "buffer-journal";
// Entries older than this are deleted by the next listing of any vault.
inline constexpr uint64_t kExpiryMs = 14ull * 24 * 60 * 60 * 1000;
// The pause between the two disk checks of a listing.
inline constexpr std::chrono::milliseconds kSettlePause{500};

struct JournalEntry {
  std::string vault_root;
  std::string rel_path;
  std::string content;
  uint64_t updated_at_ms = 0;
  std::optional<uint32_t> saved_hash;
  // The program that wrote the entry (journal_owner.hpp); empty for none.
  std::string instance;
};

struct PendingEntry {
  std::string rel_path;
  uint64_t updated_at_ms = 0;
  bool disk_exists = false;
  uint64_t chars = 0;  // code points of the buffer

  bool operator==(const PendingEntry&) const = default;
};

nlohmann::ordered_json to_json(const PendingEntry& e);

// FNV-1a 64 of `bytes` (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
uint64_t fnv1a64(std::string_view bytes);
// FNV-1a 32 over the UTF-16 code units of UTF-8 `text`: the fingerprint the
// page sends as savedHash. Invalid sequences count as U+FFFD.
uint32_t text_fingerprint(std::string_view text);
// Number of code points of UTF-8 `text`.
uint64_t count_chars(std::string_view text);

// The root as the entries name it: UTF-8, invalid sequences as U+FFFD.
std::string root_text(const std::filesystem::path& root);
// "<16 hex digits>.json" for the pair.
std::string entry_name(std::string_view root_text, std::string_view rel_path);

// The entry file as compact JSON (keys vaultRoot, relPath, content,
// updatedAtMs, savedHash in this order, then instance when there is one).
std::string serialize(const JournalEntry& e);
// Reads an entry file; an error (the reader's message) when it is not one.
nb_core::Result<JournalEntry> parse(std::string_view text);

// The journal folder, created (0700) when missing.
nb_core::Result<std::filesystem::path> journal_dir();
nb_core::Result<std::filesystem::path> entry_path(std::string_view root_text, std::string_view rel_path);

// Replaces the note's entry with the buffer (through "<entry>.tmp", mode 0600).
nb_core::Status write(const std::filesystem::path& root, std::string_view rel_path, std::string_view content,
                      std::optional<uint32_t> saved_hash);

// Who asks for an entry to go, and what they may remove.
struct ClearMode {
  // The user threw the text away (the recovery dialog): the entry goes whoever wrote it.
  bool discard = false;
  // Entries this program wrote go too. Off while the vault's folder is not
  // the one at its path: what was saved went elsewhere.
  bool own = true;
};

// Removes the note's entry when the mode allows it, or when its text is the
// note's text at the note's path: an entry another program wrote stays for
// it. No entry, or one that stays, is no error.
nb_core::Status clear(const std::filesystem::path& root, std::string_view rel_path, ClearMode mode = {});

// The entries of this vault whose buffer differs from the note, newest first.
// Deletes, on the way, entries older than kExpiryMs (of any vault) and entries
// of this vault found clean: the note's text equals the buffer at either of
// two checks, `settle` running between them. A buffer marked saved (its
// fingerprint equals savedHash) that is not at the note's path is listed:
// the save went elsewhere. Entries another running program writes are its
// own, neither listed nor deleted. Never fails: unreadable entries are
// skipped and left in place.
std::vector<PendingEntry> list_pending(const std::filesystem::path& root);
std::vector<PendingEntry> list_pending(const std::filesystem::path& root, const std::function<void()>& settle);

// Writes the entry's buffer beside the note as "<stem> (<label>).<ext>"
// (then " (<label> 2)", 3, ... while taken), deletes the entry and returns
// the copy's vault-relative path. The note itself is never touched. `label`
// is the word of the user's language; an empty one, or one that is no plain
// name (a separator, a control character, more than 40 bytes), is
// "Wiederhergestellt".
nb_core::Result<std::string> recover_to_copy(const std::filesystem::path& root, std::string_view rel_path,
                                             std::string_view label = {});

}  // namespace nimbra::buffer_journal
