#pragma once
// The one reply form of the bridge's functions.

#include <optional>
#include <string>

namespace nimbra::ki_bridge {

// The reply that stands in for any that cannot be encoded (56 characters).
inline constexpr const char* kEncodeFailed = R"({"ok":false,"error":"internal: failed to encode result"})";

struct KiResult {
  bool ok = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// Compact JSON, "ok" first, absent members left out; kEncodeFailed when the
// record cannot be written (a text that is not UTF-8).
std::string encode_result(const KiResult& result);

// `encode_result` as a new C string for the caller to release.
char* to_c_string(const std::string& text);

}  // namespace nimbra::ki_bridge
