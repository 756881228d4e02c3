#include "commands/listed_files.hpp"

#include <limits.h>

#include <algorithm>

#include "nb_core/unicode.hpp"

namespace nimbra::commands {
namespace {

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// A path of real names only (not empty, "." or ".."), relative, without a
// drive, a backslash or a NUL, in valid UTF-8: what every lookup takes byte
// for byte.
bool plain(std::string_view rel) {
  if (rel.empty() || rel.size() >= PATH_MAX || rel.front() == '/') return false;
  if (rel.size() >= 2 && rel[1] == ':') return false;
  if (std::any_of(rel.begin(), rel.end(), [](char c) { return c == '\\' || c == '\0'; })) return false;
  if (!ascii(rel) && !nb_core::unicode::valid_utf8(rel)) return false;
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

const std::optional<ListedFiles::Listing>& ListedFiles::listing_of(std::string_view parent) {
  auto it = folders_.find(std::string(parent));
  if (it != folders_.end()) return it->second;
  std::optional<Listing> listing;
  if (auto entries = vault_.list(std::filesystem::path(parent))) {
    listing.emplace();
    // Only names other than ASCII ones have another composed form, but that
    // form may be an ASCII name beside them (the Kelvin sign composes to K).
    std::unordered_set<std::string> composed;
    for (const auto& e : *entries)
      if (!ascii(e.name) && !composed.insert(nb_vault::path_safety::component_nfc(e.name)).second)
        listing->twins.insert(nb_vault::path_safety::component_nfc(e.name));
    if (!composed.empty())
      for (const auto& e : *entries)
        if (ascii(e.name) && composed.contains(e.name)) listing->twins.insert(e.name);
    for (auto& e : *entries)
      if (e.kind == nb_core::VaultDir::Entry::Kind::File) listing->files.insert(std::move(e.name));
  }
  return folders_.emplace(std::string(parent), std::move(listing)).first->second;
}

bool ListedFiles::operator()(std::string_view rel) {
  if (plain(rel)) {
    // Every name other than an ASCII one must name one entry of its folder.
    bool certain = true;
    for (size_t start = 0; certain;) {
      const size_t end = std::min(rel.find('/', start), rel.size());
      const std::string_view name = rel.substr(start, end - start);
      if (!ascii(name)) {
        const auto& listing = listing_of(start == 0 ? std::string_view{} : rel.substr(0, start - 1));
        certain = listing && (listing->twins.empty() ||
                              !listing->twins.contains(nb_vault::path_safety::component_nfc(name)));
      }
      if (end == rel.size()) break;
      start = end + 1;
    }
    if (certain) {
      const size_t slash = rel.rfind('/');
      const auto& listing = listing_of(slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash));
      const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
      if (listing && listing->files.contains(std::string(name))) return true;
    }
  }
  return probe_(rel);
}

}  // namespace nimbra::commands
