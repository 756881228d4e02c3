#pragma once
// The settings of each tag (emoji, icon, sidebar order), kept in
// .nimbra/context_metadata.json. An entry without any field records that the
// tag exists. Operations look tags up by their key: the tag's text under the
// Unicode full lower-case mapping, nothing else changed; keys read from the
// file stand as written. None of these functions locks: callers hold the vault
// lock from load to save.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "metadata/meta_file.hpp"
#include "nb_core/error.hpp"

namespace nimbra::context_metadata {

inline constexpr meta_file::File kFile{"context_metadata.json", "nimbra::context_metadata"};

struct ContextEntry {
  std::optional<std::string> emoji;
  std::optional<std::string> icon;
  std::optional<uint32_t> order;

  bool empty() const { return !emoji && !icon && !order; }
  bool operator==(const ContextEntry&) const = default;
};

struct ContextMetadata {
  uint32_t version = 1;                      // written back as read, never checked
  std::map<std::string, ContextEntry> tags;  // ordered by the keys' UTF-8 bytes

  bool operator==(const ContextMetadata&) const = default;
};

enum class RenameOutcome { NoSourceEntry = 0, Renamed = 1, Merged = 2 };

// "noSourceEntry", "renamed", "merged": how the tag rename reports an outcome.
std::string_view to_string(RenameOutcome outcome);

// The key under which a tag's entry is stored.
std::string tag_key(std::string_view tag);

// The record in the file; the defaults when the file is missing, unreadable or
// malformed (the last with a warning). Never fails.
ContextMetadata load(const std::filesystem::path& root);

// Writes the record (pretty JSON) through context_metadata.json.tmp and a rename.
nb_core::Status save(const std::filesystem::path& root, const ContextMetadata& record);

// Sets the emoji (icon) of the tag, creating its entry; the empty text clears
// it and drops an entry left without any field.
void set_emoji(ContextMetadata& record, std::string_view tag, const std::string& emoji);
void set_icon(ContextMetadata& record, std::string_view tag, const std::string& icon);

// Creates an entry without any field for the tag unless it has one.
void register_tag(ContextMetadata& record, std::string_view tag);

// Sets the tag's order, creating its entry.
void set_order(ContextMetadata& record, std::string_view tag, uint32_t order);

// Removes the tag's entry; true when there was one.
bool remove_tag(ContextMetadata& record, std::string_view tag);

// Moves the old tag's entry to the new tag. When the new tag already has an
// entry, that entry wins whole and the old one is dropped (Merged).
RenameOutcome rename_or_merge_tag(ContextMetadata& record, std::string_view old_tag, std::string_view new_tag);

// The record as JSON: `version`, then `tags` with each entry's present fields
// in the order emoji, icon, order.
nlohmann::ordered_json to_json(const ContextMetadata& record);
// Parses the file's text; an error names what made it malformed.
nb_core::Result<ContextMetadata> parse(std::string_view text);

}  // namespace nimbra::context_metadata
