#pragma once
// Unicode helpers over UTF-8 text, backed by ICU: NFC normalisation, the full
// lower-case mapping (root locale, Final_Sigma included) and the White_Space set.

#include <string>
#include <string_view>

namespace nb_core::unicode {

// True when `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// NFC form of `s`. Invalid UTF-8 sequences are passed through unchanged.
std::string nfc(std::string_view s);

// Full lower-case mapping with the root locale ("ΟΔΟΣ" -> "οδος", "ẞ" -> "ß").
// Requires valid UTF-8; invalid sequences become U+FFFD.
std::string to_lower(std::string_view s);

// The White_Space property (U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// `s` with White_Space characters removed at both ends.
std::string_view trim_white(std::string_view s);
std::string_view trim_white_start(std::string_view s);
std::string_view trim_white_end(std::string_view s);

// Replaces invalid UTF-8 sequences by U+FFFD (a lossy conversion to text).
std::string lossy_utf8(std::string_view s);

}  // namespace nb_core::unicode
