/*
 * Turns the tag settings file into a map of entries and back, and edits that map in memory. load
 * and save pass parse to the shared routines of meta_file: load falls back to the defaults when
 * parse refuses the text, and save uses it to judge the bytes it is about to replace. The edits
 * touch just the record they are given, so a change lasts only once save has run. They look
 * entries up through tag_key while parse keeps keys as written, so an entry stored as "Work" is
 * not found by an edit of that tag, which uses "work".
 */
#include "metadata/context_metadata.hpp"

#include "nb_core/unicode.hpp"

namespace nimbra::context_metadata {

std::string_view to_string(RenameOutcome outcome) {
  switch (outcome) {
    case RenameOutcome::NoSourceEntry:
      return "noSourceEntry";
    case RenameOutcome::Renamed:
      return "renamed";
    case RenameOutcome::Merged:
      return "merged";
  }
  // Reached only when the value is none of the three enumerators, for example after a cast from an
  // integer.
  return "noSourceEntry";
}

std::string tag_key(std::string_view tag) { return nb_core::unicode::to_lower(tag); }

namespace {

// emoji and icon: missing or null is absent; any other value must be text.
nb_core::Status read_text_field(const nlohmann::ordered_json& entry, const char* name, const std::string& tag,
                                std::optional<std::string>& out) {
  auto it = entry.find(name);
  if (it == entry.end() || it->is_null()) return {};
  if (!it->is_string()) return nb_core::fail("`{}` of tag `{}` is not text: {}", name, tag, it->dump());
  out = it->get<std::string>();
  return {};
}

// Shared by set_emoji and set_icon, which choose the field through the member pointer.
void set_text(ContextMetadata& record, std::string_view tag, const std::string& text,
              std::optional<std::string> ContextEntry::*field) {
  auto key = tag_key(tag);
  if (!text.empty()) {
    record.tags[key].*field = text;
    return;
  }
  auto it = record.tags.find(key);
  // Clearing a field of an unknown tag must not create an entry, hence find here rather than
  // operator[].
  if (it == record.tags.end()) return;
  (it->second.*field).reset();
  // With an emoji and order 3, clearing the emoji keeps the entry for its order; with the emoji
  // alone, the entry goes. An entry made by register_tag goes too, as it has no field.
  if (it->second.empty()) record.tags.erase(it);
}

}  // namespace

nb_core::Result<ContextMetadata> parse(std::string_view text) {
  auto doc = meta_file::parse_object(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Paths tell the levels apart: a second "icon" in tag "a" arrives as ["tags", "a", "icon"] and
  // is refused. A repeated tag name has a path of two keys and passes, the last one standing.
  for (const auto& dup : doc->duplicates) {
    if (dup.size() == 1 && (dup[0] == "version" || dup[0] == "tags"))
      return nb_core::fail("duplicate field `{}`", dup[0]);
    if (dup.size() == 3 && dup[0] == "tags" && (dup[2] == "emoji" || dup[2] == "icon" || dup[2] == "order"))
      return nb_core::fail("duplicate field `{}` in tag `{}`", dup[2], dup[1]);
  }
  const auto& obj = doc->value;
  ContextMetadata out;
  auto version = obj.find("version");
  if (version == obj.end()) return nb_core::fail("missing field `version`");
  auto v = meta_file::as_u32(*version);
  if (!v) return nb_core::fail("`version` is not an integer from 0 to 4294967295: {}", version->dump());
  out.version = *v;
  // A missing `tags` gives an empty map, but a null one is an error, unlike a null field inside a
  // tag.
  if (auto tags = obj.find("tags"); tags != obj.end()) {
    if (!tags->is_object()) return nb_core::fail("`tags` is not an object");
    for (const auto& [key, value] : tags->items()) {
      if (!value.is_object()) return nb_core::fail("tag `{}` is not an object", key);
      ContextEntry entry;
      if (auto st = read_text_field(value, "emoji", key, entry.emoji); !st) return std::unexpected(st.error());
      if (auto st = read_text_field(value, "icon", key, entry.icon); !st) return std::unexpected(st.error());
      if (auto it = value.find("order"); it != value.end() && !it->is_null()) {
        auto order = meta_file::as_u32(*it);
        if (!order)
          return nb_core::fail("`order` of tag `{}` is not an integer from 0 to 4294967295: {}", key, it->dump());
        entry.order = *order;
      }
      out.tags[key] = std::move(entry);
    }
  }
  return out;
}

nlohmann::ordered_json to_json(const ContextMetadata& record) {
  nlohmann::ordered_json tags = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : record.tags) {
    // A tag without fields is written as {}, which parse accepts, so a registered tag survives
    // saving and loading.
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    if (entry.emoji) e["emoji"] = *entry.emoji;
    if (entry.icon) e["icon"] = *entry.icon;
    if (entry.order) e["order"] = *entry.order;
    tags[key] = std::move(e);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = record.version;
  out["tags"] = std::move(tags);
  return out;
}

ContextMetadata load(const std::filesystem::path& root) { return meta_file::load<ContextMetadata>(root, kFile, parse); }

nb_core::Status save(const std::filesystem::path& root, const ContextMetadata& record) {
  return meta_file::save(root, kFile, meta_file::pretty(to_json(record)),
                         [](std::string_view text) { return parse(text).has_value(); });
}

void set_emoji(ContextMetadata& record, std::string_view tag, const std::string& emoji) {
  set_text(record, tag, emoji, &ContextEntry::emoji);
}

void set_icon(ContextMetadata& record, std::string_view tag, const std::string& icon) {
  set_text(record, tag, icon, &ContextEntry::icon);
}

// try_emplace leaves an existing entry and its fields as they are.
void register_tag(ContextMetadata& record, std::string_view tag) { record.tags.try_emplace(tag_key(tag)); }

void set_order(ContextMetadata& record, std::string_view tag, uint32_t order) {
  record.tags[tag_key(tag)].order = order;
}

bool remove_tag(ContextMetadata& record, std::string_view tag) { return record.tags.erase(tag_key(tag)) > 0; }

RenameOutcome rename_or_merge_tag(ContextMetadata& record, std::string_view old_tag, std::string_view new_tag) {
  auto old_key = tag_key(old_tag);
  auto new_key = tag_key(new_tag);
  // Tested before anything is extracted: "Work" to "work" gives one key, and the entry stays in
  // place although the outcome is NoSourceEntry.
  if (old_key == new_key) return RenameOutcome::NoSourceEntry;
  auto node = record.tags.extract(old_key);
  if (node.empty()) return RenameOutcome::NoSourceEntry;
  // The extracted node is not put back, so the old entry is destroyed on return.
  if (record.tags.contains(new_key)) return RenameOutcome::Merged;
  // A key can be changed only while its node is outside the map; the insert cannot collide, since
  // new_key was just found absent.
  node.key() = new_key;
  record.tags.insert(std::move(node));
  return RenameOutcome::Renamed;
}

}  // namespace nimbra::context_metadata
