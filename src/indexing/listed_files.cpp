#include "indexing/listed_files.hpp"

#include <limits.h>

#include <algorithm>

#include "nb_core/unicode.hpp"

namespace nimbra::indexing {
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

const std::optional<ListedFiles::Listing>& ListedFiles::listing_of(const std::string& real) {
  auto it = folders_.find(real);
  if (it != folders_.end()) return it->second;
  std::optional<Listing> listing;
  if (auto entries = vault_.list(std::filesystem::path(real))) {
    listing.emplace();
    for (const auto& e : *entries) {
      if (ascii(e.name)) continue;
      auto [at, fresh] = listing->by_form.emplace(nb_vault::path_safety::component_nfc(e.name), e.name);
      if (!fresh) at->second.clear();
    }
    // A composed form may be an ASCII name beside it (the Kelvin sign
    // composes to K): then it names two entries too.
    if (!listing->by_form.empty())
      for (const auto& e : *entries)
        if (ascii(e.name))
          if (auto at = listing->by_form.find(e.name); at != listing->by_form.end()) at->second.clear();
    for (auto& e : *entries)
      if (e.kind == nb_core::VaultDir::Entry::Kind::File) listing->files.insert(std::move(e.name));
  }
  return folders_.emplace(real, std::move(listing)).first->second;
}

std::optional<std::string> ListedFiles::entry_in(const std::string& real, std::string_view name) {
  if (ascii(name)) return std::string(name);
  const auto& listing = listing_of(real);
  if (!listing) return std::nullopt;
  // A name of the index is in its composed form already: normalised only
  // when it is not found as it is.
  auto it = listing->by_form.find(std::string(name));
  if (it == listing->by_form.end()) it = listing->by_form.find(nb_vault::path_safety::component_nfc(name));
  if (it == listing->by_form.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool ListedFiles::operator()(std::string_view rel) {
  if (plain(rel)) {
    std::string real;  // the folder reached so far, its names as stored
    for (size_t start = 0;;) {
      const size_t end = std::min(rel.find('/', start), rel.size());
      const auto entry = entry_in(real, rel.substr(start, end - start));
      if (!entry) break;
      if (end == rel.size()) {
        const auto& listing = listing_of(real);
        if (listing && listing->files.contains(*entry)) return true;
        break;
      }
      if (!real.empty()) real += '/';
      real += *entry;
      start = end + 1;
    }
  }
  return probe_(rel);
}

}  // namespace nimbra::indexing
