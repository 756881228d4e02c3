/*
 * Checks, normalises, lowercases and trims UTF-8 text, leaving the Unicode tables to ICU.
 * valid_utf8 is the gate for the string-building functions: ICU's byte-based calls run once it has
 * accepted the text, and bad input takes a separate path, which is to return it unchanged, convert
 * it through UTF-16 or replace the bad parts. The decoding helper drives validation, trimming from
 * the front and lossy repair. The trim functions return views into the caller's buffer, so they
 * are valid as long as that buffer is.
 */
#include "nb_core/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace nb_core::unicode {
namespace {

// Decodes the code point at `i`, advancing `i`; returns a negative value for an
// invalid sequence (then `i` has moved past it).
int32_t next(std::string_view s, int32_t& i) {
  UChar32 c;
  // The macro reads at least one byte, so callers must check that `i` is below the size first. ICU
  // offsets are int32_t, so the length has to fit one.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  const auto n = static_cast<int32_t>(s.size());
  // Each pass skips whole ASCII words, then takes one ASCII byte or one multi-byte sequence, so
  // fewer than eight trailing bytes are handled singly. Empty input is valid.
  int32_t i = 0;
  while (i < n) {
    // Runs of ASCII, the bulk of most text, eight bytes at a time.
    uint64_t word;
    while (i + 8 <= n && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (next(s, i) < 0) {
      return false;
    }
  }
  return true;
}

std::string nfc(std::string_view s) {
  // ASCII is always NFC; skip ICU for the common case.
  bool ascii = true;
  for (unsigned char ch : s)
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  // Invalid text comes back byte for byte, because decoding it would replace the bad bytes.
  if (ascii || !valid_utf8(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  // Most names are composed already: checked on the bytes, without a copy.
  if (n->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), status) && U_SUCCESS(status))
    return std::string(s);
  // The check above may have left a failure code, and ICU calls do nothing when handed one.
  status = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char ch : s)
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string r(s);
    for (auto& ch : r)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return r;
  }
  if (valid_utf8(s)) {
    // Mapped on the bytes, without a round trip through UTF-16.
    std::string r;
    r.reserve(s.size());
    icu::StringByteSink<std::string> sink(&r);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    if (U_SUCCESS(status)) return r;
  }
  // Reached for invalid UTF-8 or a failed mapping; fromUTF8 turns ill-formed bytes into U+FFFD, so
  // unlike nfc this does not preserve them.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language: "I" becomes "i" under a
  // Turkish locale too.
  u.toLower(icu::Locale::getRoot());
  std::string r;
  u.toUTF8String(r);
  return r;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_white_start(std::string_view s) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    // Kept because next moves `i` past the character that ends the trim. For a space, U+00A0 and
    // "x", `i` goes 1, 3, 4 and the cut is at 3. An invalid sequence also ends the trim.
    int32_t at = i;
    int32_t c = next(s, i);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return s.substr(static_cast<size_t>(at));
  }
  return s.substr(s.size());
}

std::string_view trim_white_end(std::string_view s) {
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    // Moved back only once the whole code point is known to be white space, so the cut never
    // splits a character.
    end = i;
  }
  return s.substr(0, static_cast<size_t>(end));
}

std::string_view trim_white(std::string_view s) { return trim_white_end(trim_white_start(s)); }

std::string lossy_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    int32_t at = i;
    if (next(s, i) < 0) {
      // One U+FFFD stands for each sequence next rejects: "a", 0xFF, "b" grows from three bytes to
      // five.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
    }
  }
  return out;
}

}  // namespace nb_core::unicode
