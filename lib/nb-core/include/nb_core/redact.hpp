#pragma once
// Keys out of texts a server sent: a service may echo the key of a request in
// its error body, and such a body is logged and shown. Every error text made
// from a server's words goes through `without_secrets` first.

#include <string>
#include <string_view>
#include <vector>

namespace nb_core::redact {

// What stands in the place of a removed value.
inline constexpr std::string_view kMark = "[redacted]";
// Secrets and credential values shorter than this are not looked for: they
// would match ordinary words, and no key is that short.
inline constexpr size_t kMinSecretBytes = 8;

// `text` with every occurrence of one of `secrets` replaced by kMark (and the
// start of one at its end, where the text was cut off), and
// every credential written after "Bearer ", "Client-ID " or a name
// "x-api-key" (as a header "x-api-key: v", a JSON member "x-api-key": "v" or
// a parameter x-api-key=v), in any ASCII case, replaced by kMark as well.
std::string without_secrets(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace nb_core::redact
