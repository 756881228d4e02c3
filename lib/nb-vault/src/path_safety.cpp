#include "nb_vault/path_safety.hpp"

#include "nb_core/unicode.hpp"

namespace nb_vault::path_safety {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string display(const std::filesystem::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

}  // namespace

nb_core::Result<std::filesystem::path> sanitize_relative(const std::filesystem::path& root, std::string_view rel) {
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return nb_core::fail(std::string(kAbsoluteRefused));
  if (rel.size() >= 2 && rel[1] == ':' && ascii_letter(rel[0])) return nb_core::fail(std::string(kAbsoluteRefused));

  std::filesystem::path out = root;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view piece = rel.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return nb_core::fail(std::string(kTraversalRefused));
    if (piece.find('\0') != std::string_view::npos) return nb_core::fail(std::string(kNulRefused));
    out /= std::filesystem::path(std::string(piece));
  }
  return out;
}

nb_core::Result<std::string> vault_relative(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (auto rel = path_norm::rel_unix_nfc(root, path)) return std::move(*rel);
  return nb_core::fail("{} is not under {}", display(path), display(root));
}

nb_core::Result<bool> check_path_exists(const nb_core::VaultDir& vault, std::string_view rel) {
  auto abs = sanitize_relative(vault.root(), rel);
  if (!abs) return std::unexpected(std::move(abs.error()));
  return vault.exists(*abs);
}

}  // namespace nb_vault::path_safety
