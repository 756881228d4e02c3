#pragma once
// The texts the Reminders synchronisation last wrote into notes, by vault
// and note: a save that finds such a text on disk tells the page, which
// merges the lines into its buffer instead of asking about an outside change.
// A write is the run's only while it is what the note holds: once a save
// replaced it, or another text was read from the note, the same text coming
// back (an older version restored) is an outside change like any other.

#include <cstdint>
#include <filesystem>
#include <string>

namespace nimbra::reminders {

void remember_sync_write(const std::filesystem::path& root, const std::string& rel, uint64_t content_hash);
// The note's text with this hash was read from disk: whether it is the
// synchronisation's last write. Any other text forgets that write.
bool seen_on_disk(const std::filesystem::path& root, const std::string& rel, uint64_t content_hash);
// A save replaced whatever the synchronisation wrote into the note.
void forget_sync_write(const std::filesystem::path& root, const std::string& rel);

}  // namespace nimbra::reminders
