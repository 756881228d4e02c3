#include "commands/listed_files.hpp"

#include <limits.h>

#include <algorithm>

namespace nimbra::commands {
namespace {

// A path of ASCII names only, each a real name (not empty, "." or ".."),
// relative and without a drive: what every lookup takes byte for byte.
bool plain(std::string_view rel) {
  if (rel.empty() || rel.size() >= PATH_MAX || rel.front() == '/') return false;
  if (rel.size() >= 2 && rel[1] == ':') return false;
  if (!std::all_of(rel.begin(), rel.end(), [](char c) { return (c & 0x80) == 0 && c != '\\' && c != '\0'; }))
    return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string_view name = rel.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == rel.size()) return true;
    start = end + 1;
  }
}

}  // namespace

const std::optional<std::unordered_set<std::string>>& ListedFiles::files_of(std::string_view parent) {
  auto it = folders_.find(std::string(parent));
  if (it != folders_.end()) return it->second;
  std::optional<std::unordered_set<std::string>> files;
  if (auto entries = vault_.list(std::filesystem::path(parent))) {
    files.emplace();
    for (auto& e : *entries)
      if (e.kind == nb_core::VaultDir::Entry::Kind::File) files->insert(std::move(e.name));
  }
  return folders_.emplace(std::string(parent), std::move(files)).first->second;
}

bool ListedFiles::operator()(std::string_view rel) {
  if (plain(rel)) {
    const size_t slash = rel.rfind('/');
    const auto& files = files_of(slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash));
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (files && files->contains(std::string(name))) return true;
  }
  return probe_(rel);
}

}  // namespace nimbra::commands
