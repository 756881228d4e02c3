/*
 * Answers questions about vault paths from their text alone, without touching the disk. Both
 * is_under overloads count a folder as under itself.
 */
#include "nb_core/vault_path.hpp"

namespace nb_core::vault_path {
namespace {

namespace stdfs = std::filesystem;

bool counts(const stdfs::path& part) { return !part.empty() && part != "."; }

// The next component of `p` from `it` on that counts, or the end.
stdfs::path::iterator next_counted(stdfs::path::iterator it, const stdfs::path& p) {
  while (it != p.end() && !counts(*it)) ++it;
  return it;
}

}  // namespace

bool is_markdown_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Needs exactly two letters after the dot and a name before it: "a.MD" passes, ".md" and "a.mdx"
  // do not.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 3) return false;
  return (name[dot + 1] | 0x20) == 'm' && (name[dot + 2] | 0x20) == 'd';
}

bool is_under(std::string_view path, std::string_view dir) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return true;
  // Without the slash check "notes2/a" would count as under "notes".
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool is_under(const stdfs::path& path, const stdfs::path& dir) {
  auto p = next_counted(path.begin(), path);
  // Skipping "." and empty parts puts "a/./b" under "a/"; ".." is compared literally.
  for (auto d = next_counted(dir.begin(), dir); d != dir.end(); d = next_counted(++d, dir), p = next_counted(++p, path))
    if (p == path.end() || *p != *d) return false;
  return true;
}

bool in_meta_folder(const stdfs::path& rel) {
  // Normalised first, so that "x/.." ahead of the folder cannot hide it.
  const stdfs::path normal = rel.lexically_normal();
  return !normal.empty() && *normal.begin() == kMetaFolder;
}

}  // namespace nb_core::vault_path
