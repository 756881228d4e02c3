#include "nb_core/json_text.hpp"

#include <algorithm>
#include <cstring>

#include "nb_core/unicode.hpp"

namespace nb_core::json_text {
namespace {

// Sixteen bytes compared at once (SSE2 or NEON where the target has them).
using Block = unsigned char __attribute__((vector_size(16)));

// The first byte of `b` that needs a look, or 16 when none does: one to
// escape (a control character, '"' or '\'), or, with `high`, a byte of a
// non-ASCII character.
size_t first_marked(Block b, bool high) {
  const auto escape = (b < 0x20) | (b == '"') | (b == '\\');
  const auto mask = high ? (escape | (b >= 0x80)) : escape;
#if defined(__SSE2__)
  // One bit for each byte, in one instruction.
  using Bytes = char __attribute__((vector_size(16)));
  const unsigned bits = static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<Bytes>(mask)));
  return bits ? static_cast<size_t>(__builtin_ctz(bits)) : 16;
#else
  uint64_t lo, hi;
  std::memcpy(&lo, &mask, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&mask) + 8, 8);
  if (lo) return static_cast<size_t>(__builtin_ctzll(lo)) / 8;
  if (hi) return 8 + static_cast<size_t>(__builtin_ctzll(hi)) / 8;
  return 16;
#endif
}

// Copies `len` bytes, fewer than 16, in a few moves of fixed size (a move of
// variable size is a call).
void copy_short(char* to, const char* from, size_t len) {
  size_t k = 0;
  if (len & 8) std::memcpy(to + k, from + k, 8), k += 8;
  if (len & 4) std::memcpy(to + k, from + k, 4), k += 4;
  if (len & 2) std::memcpy(to + k, from + k, 2), k += 2;
  if (len & 1) to[k] = from[k];
}

// `s` as a JSON string written at `o`, which has string_room(s.size()) bytes
// of room; the end of what was written. With `kCheck`, none when `s` is not
// valid UTF-8: its first non-ASCII byte has the rest of `s` checked once, so
// ASCII text costs no second pass.
template <bool kCheck>
char* write_string(char* o, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const size_t n = s.size();
  bool high = kCheck;  // whether non-ASCII bytes still need the check
  *o++ = '"';
  size_t i = 0;
  while (i < n) {
    // Sixteen bytes at a time (the last ones padded with a plain byte) are
    // copied up to the first that needs a look; the block is stored whole,
    // into the room past the end where it is longer.
    const size_t len = std::min<size_t>(16, n - i);
    Block b;
    if (len == 16) {
      std::memcpy(&b, p + i, 16);
    } else {
      std::memset(&b, 'a', sizeof b);
      copy_short(reinterpret_cast<char*>(&b), p + i, len);
    }
    const size_t plain = std::min(first_marked(b, high), len);
    std::memcpy(o, &b, 16);
    o += plain;
    i += plain;
    if (plain == len) continue;
    const auto c = static_cast<unsigned char>(p[i++]);
    if (c >= 0x80) {
      if (!unicode::valid_utf8(s.substr(i - 1))) return nullptr;
      high = false;
      *o++ = static_cast<char>(c);
      continue;
    }
    *o++ = '\\';
    switch (c) {
      case '"':
        *o++ = '"';
        break;
      case '\\':
        *o++ = '\\';
        break;
      case '\b':
        *o++ = 'b';
        break;
      case '\f':
        *o++ = 'f';
        break;
      case '\n':
        *o++ = 'n';
        break;
      case '\r':
        *o++ = 'r';
        break;
      case '\t':
        *o++ = 't';
        break;
      default:
        std::memcpy(o, "u00", 3);
        o[3] = kHex[c >> 4];
        o[4] = kHex[c & 0xF];
        o += 5;
    }
  }
  *o++ = '"';
  return o;
}

template <bool kCheck>
bool append(std::string& out, std::string_view s) {
  const size_t at = out.size();
  bool ok = true;
  // Written in place into room for the worst case, then cut to what was
  // written: the string grows as it would by appending.
  out.resize_and_overwrite(at + string_room(s.size()), [&](char* buf, size_t) {
    char* end = write_string<kCheck>(buf + at, s);
    ok = end != nullptr;
    return ok ? static_cast<size_t>(end - buf) : at;
  });
  return ok;
}

}  // namespace

void append_string(std::string& out, std::string_view s) { append<false>(out, s); }

char* write_utf8_string(char* o, std::string_view s) { return write_string<true>(o, s); }

bool append_utf8_string(std::string& out, std::string_view s) { return append<true>(out, s); }

}  // namespace nb_core::json_text
