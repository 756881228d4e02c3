#include "nb_vault/path_norm.hpp"

#include <vector>

#include "nb_core/unicode.hpp"

namespace nb_vault::path_norm {
namespace {

// The components of a path as the platform's component iterator sees them:
// "/" first for an absolute path, then the names; empty pieces and "." drop
// out (a leading "." of a relative path stays), ".." stays.
std::vector<std::string_view> components(const std::string& s) {
  std::vector<std::string_view> out;
  std::string_view v(s);
  if (!v.empty() && v.front() == '/') out.push_back("/");
  size_t pos = 0;
  while (pos <= v.size()) {
    size_t end = v.find('/', pos);
    if (end == std::string_view::npos) end = v.size();
    std::string_view piece = v.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || (piece == "." && !out.empty())) continue;
    out.push_back(piece);
  }
  return out;
}

}  // namespace

std::string nfc(std::string_view s) { return nb_core::unicode::nfc(s); }

std::string component_nfc(std::string_view bytes) { return nb_core::unicode::nfc(nb_core::unicode::lossy_utf8(bytes)); }

std::optional<std::string> rel_unix_nfc(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto r = components(root.native());
  const auto p = components(path.native());
  if (p.size() < r.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return std::nullopt;
  std::string out;
  for (size_t i = r.size(); i < p.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    if (p[i] == "..") {
      out += "..";
    } else if (p[i] != "/") {
      out += component_nfc(p[i]);
    }
  }
  return out;
}

}  // namespace nb_vault::path_norm
