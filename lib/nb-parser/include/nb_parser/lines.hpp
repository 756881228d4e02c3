#pragma once
// The one rule by which a note's text is cut into lines, shared by the scan
// that lists task lines and by every edit that finds them again: a line ends
// at "\r\n", at "\n" or at a lone "\r"; the last line may have no end; an
// empty text has no lines and nothing after a final line end is a line.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace nb_parser::lines {

struct Line {
  std::string_view body;  // without its end
  std::string_view end;   // "\r\n", "\n", "\r" or "" (a last line without an end)
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next line; false after the last one.
  bool next(Line& out) {
    if (pos_ >= text_.size()) return false;
    if (lf_ == std::string_view::npos || lf_ < pos_) {
      // The next '\n' is looked up once and kept, so a run of lone '\r' line
      // ends before it does not search the same stretch again and again.
      const void* nl = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
      lf_ = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
    }
    const void* cr = std::memchr(text_.data() + pos_, '\r', lf_ - pos_);
    size_t at = lf_, len = lf_ < text_.size() ? 1 : 0;
    if (cr) {
      at = static_cast<size_t>(static_cast<const char*>(cr) - text_.data());
      len = at + 1 == lf_ && lf_ < text_.size() ? 2 : 1;
    }
    out.body = text_.substr(pos_, at - pos_);
    out.end = text_.substr(at, len);
    pos_ = at + len;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  // The next '\n' at or after pos_ (the text size when none); npos or behind
  // pos_ when it is still to be looked up.
  size_t lf_ = std::string_view::npos;
};

}  // namespace nb_parser::lines
