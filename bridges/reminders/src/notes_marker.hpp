#pragma once
// The pure text rules of the bridge: date texts, and the block-id marker line
// in a reminder's notes. Texts are compared in NFC.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::reminders_eds {

inline constexpr std::string_view kMarkerPrefix = "[nimbra-id:";

// Year, month and day of a date text: split at every '-' (empty pieces
// dropped), exactly three base-10 integers naming a day of the calendar,
// years 1 to NIMBRA_REMINDERS_LAST_YEAR. Anything else is none.
std::optional<std::array<int, 3>> ymd(std::string_view text);

// "%04d-%02d-%02d".
std::string date_string(int year, int month, int day);

// The block id of the first marker-shaped line of `notes` ("[nimbra-id:" …
// "]" after trimming blanks), or none when there is no such line or its id is
// empty. Lines split at line feeds; a CR LF pair does not split.
std::optional<std::string> read_block_id(std::string_view notes);

// `notes` with every marker line (trimmed, beginning "[nimbra-id:") and the
// trailing blank lines removed, then "[nimbra-id:<id>]" appended when
// `block_id` is given. None when nothing is left (the notes are cleared).
std::optional<std::string> notes_ensuring_marker(std::string_view notes, const std::optional<std::string>& block_id);

// NFC forms equal.
bool same_text(std::string_view a, std::string_view b);

}  // namespace nimbra::reminders_eds
