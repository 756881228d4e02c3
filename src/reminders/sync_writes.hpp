#pragma once
// The texts the Reminders synchronisation last wrote into notes, by vault
// and note: a save that finds such a text on disk tells the page, which
// merges the lines into its buffer instead of asking about an outside change.

#include <cstdint>
#include <filesystem>
#include <string>

namespace nimbra::reminders {

void remember_sync_write(const std::filesystem::path& root, const std::string& rel, uint64_t content_hash);
// Whether the note's text with this hash is the synchronisation's last write.
bool is_sync_write(const std::filesystem::path& root, const std::string& rel, uint64_t content_hash);

}  // namespace nimbra::reminders
