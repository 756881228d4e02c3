/*
 * Turns bytes into a double-quoted form for display: the input goes through lossy_utf8 first, then
 * quotes, backslashes and control characters become escapes while other bytes are copied.
 */
#include "nb_core/quote.hpp"

#include <fmt/format.h>

#include "nb_core/unicode.hpp"

namespace nb_core {

std::string quoted(std::string_view s) {
  const std::string text = unicode::lossy_utf8(s);
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
          // C1 control characters (U+0080 to U+009F).
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          // U+0085 is the bytes c2 85; the second equals the code point, so both are consumed
          // here.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace nb_core
