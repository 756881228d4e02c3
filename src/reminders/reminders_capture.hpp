#pragma once
// A reminder made in the store becomes a task line of the inbox: its block id
// comes from the reminder's id, and its free-text title is defused so that no
// word of it reads as a token of the task line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::reminders_capture {

// "id-" and the first ten lower-case hexadecimal digits of XXH3-64 (seed 0)
// of the reminder id's bytes.
std::string capture_block_id(std::string_view reminder_id);

// The title as task text: split at blanks (every Unicode White_Space, line
// breaks included, so the line stays one line), tags, priority and date
// markers, block ids and inline due fields taken apart, the pieces joined by
// one blank; "(ohne Titel)" when nothing is left.
std::string sanitize_capture_title(std::string_view title);

// "- [ ] {title} #{list}[ 👁️ {remind_on}][ 📅 {due}][ !n] ^{block_id}", the
// title sanitised, !1 for priorities 1 to 4, !2 for 5, !3 above.
std::string build_capture_line(std::string_view title, std::string_view list, const std::optional<std::string>& due,
                               const std::optional<std::string>& remind_on, uint8_t priority,
                               std::string_view block_id);

}  // namespace nimbra::reminders_capture
