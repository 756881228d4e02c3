#pragma once
// Unicode normal form of the paths the back end reports: every component of a
// vault-relative path is NFC, '/' separates components.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nb_vault::path_norm {

// The Unicode Normalization Form C of `s`.
std::string nfc(std::string_view s);

// One file-name component as text: the bytes read as UTF-8, each invalid
// sequence replaced by U+FFFD, then NFC.
std::string component_nfc(std::string_view bytes);

// The vault-relative form of `path` under `root`: the components after the
// root's (matched whole, so /vault2/x is not under /vault), each through
// `component_nfc`, joined by '/'. Repeated separators and "." components drop
// out, ".." stays. The root itself gives the empty text; a path not under the
// root gives nothing.
std::optional<std::string> rel_unix_nfc(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace nb_vault::path_norm
