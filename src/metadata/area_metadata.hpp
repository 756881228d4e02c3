#pragma once
// The colour of each area, kept in .nimbra/area_metadata.json under the area's
// name lower-cased by the Unicode full mapping. Colours are the page's own text.
// None of these functions locks: callers hold the vault lock from load to save.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "metadata/meta_file.hpp"
#include "nb_core/error.hpp"

namespace nimbra::area_metadata {

inline constexpr meta_file::File kFile{"area_metadata.json", "nimbra::area_metadata"};

struct AreaEntry {
  std::optional<std::string> color;
  bool operator==(const AreaEntry&) const = default;
};

struct AreaMetadata {
  uint32_t version = 1;                    // written back as read, never checked
  std::map<std::string, AreaEntry> areas;  // ordered by the keys' UTF-8 bytes
  bool operator==(const AreaMetadata&) const = default;
};

// The record in the file; the defaults when the file is missing, unreadable or
// malformed (the last with a warning). Never fails.
AreaMetadata load(const std::filesystem::path& root);

// Writes the record (pretty JSON) through area_metadata.json.tmp and a rename.
nb_core::Status save(const std::filesystem::path& root, const AreaMetadata& record);

// Sets the area's colour; the empty text removes the area's entry.
void set_color(AreaMetadata& record, std::string_view name, const std::string& color);

nlohmann::ordered_json to_json(const AreaMetadata& record);
nb_core::Result<AreaMetadata> parse(std::string_view text);

}  // namespace nimbra::area_metadata
