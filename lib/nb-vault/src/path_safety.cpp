#include "nb_vault/path_safety.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fmt/format.h>

#include "nb_core/unicode.hpp"

namespace nb_vault::path_safety {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string display(const std::filesystem::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

// The pieces of a vault-relative path that name something: '/' and '\'
// separate, empty and "." pieces drop out.
std::vector<std::string_view> pieces(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view piece = rel.substr(pos, end - pos);
    pos = end + 1;
    if (!piece.empty() && piece != ".") out.push_back(piece);
  }
  return out;
}

}  // namespace

nb_core::Result<std::filesystem::path> sanitize_relative(const std::filesystem::path& root, std::string_view rel) {
  if (rel.size() >= PATH_MAX) return nb_core::fail(std::string(kTooLong));
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return nb_core::fail(std::string(kAbsoluteRefused));
  if (rel.size() >= 2 && rel[1] == ':' && ascii_letter(rel[0])) return nb_core::fail(std::string(kAbsoluteRefused));

  std::filesystem::path out = root;
  for (std::string_view piece : pieces(rel)) {
    if (piece == "..") return nb_core::fail(std::string(kTraversalRefused));
    if (piece.find('\0') != std::string_view::npos) return nb_core::fail(std::string(kNulRefused));
    out /= std::filesystem::path(std::string(piece));
  }
  return out;
}

nb_core::Result<VaultPath> resolve_relative(const nb_core::VaultDir& vault, std::string_view rel) {
  auto checked = sanitize_relative(vault.root(), rel);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->native().size() >= PATH_MAX) return nb_core::fail(std::string(kTooLong));
  VaultPath out{vault.root(), {}};
  // Below the first component that does not exist nothing does: the rest is
  // taken as given, without a lookup per component.
  bool missing = false;
  for (std::string_view name : pieces(rel)) {
    const std::string want = component_nfc(name);
    if (!out.key.empty()) out.key += '/';
    out.key += want;
    std::filesystem::path next = out.abs / std::string(name);
    if (missing) {
      out.abs = std::move(next);
      continue;
    }
    // An ASCII name matches only itself; any other may be stored in another
    // form, or twice.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (!(ascii && vault.lstat(next))) {
      std::vector<std::string> matches;
      if (auto entries = vault.list(out.abs)) {
        for (const auto& e : *entries)
          if (component_nfc(e.name) == want) matches.push_back(e.name);
      }
      if (matches.size() > 1) return nb_core::fail(fmt::format(fmt::runtime(kAmbiguousName), nb_core::unicode::lossy_utf8(rel)));
      if (matches.size() == 1) next = out.abs / matches.front();
      else missing = true;
    }
    out.abs = std::move(next);
  }
  return out;
}

nb_core::Result<std::string> vault_relative(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (auto rel = path_norm::rel_unix_nfc(root, path)) return std::move(*rel);
  return nb_core::fail("{} is not under {}", display(path), display(root));
}

nb_core::Result<bool> check_path_exists(const nb_core::VaultDir& vault, std::string_view rel) {
  auto resolved = resolve_relative(vault, rel);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return vault.exists(resolved->abs);
}

std::optional<std::string> taken_by(const nb_core::VaultDir& vault, const std::filesystem::path& dir,
                                    std::string_view name, std::string_view except) {
  if (name != except && vault.lstat(dir / std::string(name))) return std::string(name);
  const std::string want = component_nfc(name);
  auto entries = vault.list(dir);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries)
    if (e.name != except && component_nfc(e.name) == want) return e.name;
  return std::nullopt;
}

nb_core::Result<bool> in_meta_dir(const nb_core::VaultDir& vault, const std::filesystem::path& path, bool into) {
  auto first_is_meta = [](const std::filesystem::path& rel) { return !rel.empty() && *rel.begin() == ".nimbra"; };
  auto rel = vault.relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  if (first_is_meta(rel->lexically_normal())) return true;
  // An entry in the folder is placed where the folder's own link leads.
  auto real = vault.located(into ? path / "entry" : path);
  if (!real) {
    if (real.error().os_error() == EXDEV) return std::unexpected(std::move(real.error()));
    return false;
  }
  return first_is_meta(*real);
}

}  // namespace nb_vault::path_safety
