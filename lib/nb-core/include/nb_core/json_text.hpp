#pragma once
// JSON text written straight into a string, for long replies (task lists, the
// vault tree) whose values as nlohmann::ordered_json would cost a dozen
// allocated nodes per row, a walk to check them and a copy before they are
// written. The text is what ordered_json::dump() writes for the same values:
// no blanks, strings as UTF-8 with '"', '\' and control characters escaped.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace nb_core::json_text {

// `s` as a JSON string. `s` must be valid UTF-8 (the caller has checked it).
void append_string(std::string& out, std::string_view s);

// `s` as a JSON string when it is valid UTF-8, checked as it is written; false
// when it is not, `out` then as it was before.
bool append_utf8_string(std::string& out, std::string_view s);

// The room write_utf8_string needs for a string of `n` bytes: its longest form
// (six bytes for each, two quotes) and a block of sixteen bytes, which it may
// write past the end of what it writes.
constexpr size_t string_room(size_t n) { return 18 + 6 * n; }

// `s` as a JSON string written at `o`, which has string_room(s.size()) bytes
// of room: the end of what was written, or null when `s` is not valid UTF-8.
// Bytes past the end may have been overwritten. For writers that reserve a
// whole record's room at once.
char* write_utf8_string(char* o, std::string_view s);

template <class Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

inline void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

}  // namespace nb_core::json_text
