#pragma once
// The text of a generated note: a heading, then prose with a link and, every
// fourth line, an open task with a tag and a due date, until the text holds
// at least `bytes` bytes.

#include <cstddef>
#include <string>

#include <fmt/format.h>

inline std::string note_text(size_t n, size_t bytes) {
  std::string s = fmt::format("# Note {}\n\n", n);
  for (int line = 0; s.size() < bytes; ++line) {
    if (line % 4 == 0)
      s += fmt::format("- [ ] task {} of note {} #tag{} 📅 2026-12-{:02}\n", line, n, line % 20, 1 + line % 28);
    else
      s += fmt::format("Some prose about [[Note {}]] and the matters of line {} in this note.\n", (n * 7 + line) % 1000,
                       line);
  }
  return s;
}
