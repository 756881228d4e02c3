/*
 * Turns the area colours into JSON and back, and leaves the file handling to meta_file. `parse`
 * decides what a valid record is, both for `load` and for the check that `save` hands along. A
 * change goes through `load`, `set_color` and `save` in that order.
 */
#include "metadata/area_metadata.hpp"

#include "nb_core/unicode.hpp"

namespace nimbra::area_metadata {

nb_core::Result<AreaMetadata> parse(std::string_view text) {
  auto doc = meta_file::parse_object(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Each duplicate is a path of keys: ["version"] has one part, ["areas", "work", "color"] has
  // three. Repeats at other paths raise no error here.
  for (const auto& dup : doc->duplicates) {
    if (dup.size() == 1 && (dup[0] == "version" || dup[0] == "areas"))
      return nb_core::fail("duplicate field `{}`", dup[0]);
    if (dup.size() == 3 && dup[0] == "areas" && dup[2] == "color")
      return nb_core::fail("duplicate field `color` in area `{}`", dup[1]);
  }
  const auto& obj = doc->value;
  AreaMetadata out;
  auto version = obj.find("version");
  if (version == obj.end()) return nb_core::fail("missing field `version`");
  auto v = meta_file::as_u32(*version);
  if (!v) return nb_core::fail("`version` is not an integer from 0 to 4294967295: {}", version->dump());
  out.version = *v;
  if (auto areas = obj.find("areas"); areas != obj.end()) {
    if (!areas->is_object()) return nb_core::fail("`areas` is not an object");
    for (const auto& [key, value] : areas->items()) {
      if (!value.is_object()) return nb_core::fail("area `{}` is not an object", key);
      AreaEntry entry;
      // A null colour counts as a missing one; the area keeps an entry without a colour.
      if (auto it = value.find("color"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return nb_core::fail("`color` of area `{}` is not text: {}", key, it->dump());
        entry.color = it->get<std::string>();
      }
      out.areas[key] = std::move(entry);
    }
  }
  return out;
}

nlohmann::ordered_json to_json(const AreaMetadata& record) {
  nlohmann::ordered_json areas = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : record.areas) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    // An area without a colour is written as an empty object, so it survives the next `parse`.
    if (entry.color) e["color"] = *entry.color;
    areas[key] = std::move(e);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = record.version;
  out["areas"] = std::move(areas);
  return out;
}

AreaMetadata load(const std::filesystem::path& root) { return meta_file::load<AreaMetadata>(root, kFile, parse); }

nb_core::Status save(const std::filesystem::path& root, const AreaMetadata& record) {
  return meta_file::save(root, kFile, meta_file::pretty(to_json(record)),
                         [](std::string_view text) { return parse(text).has_value(); });
}

// Lower-cases the name first, so spellings that differ only in case share one entry. Removing an
// area that has no entry changes nothing.
void set_color(AreaMetadata& record, std::string_view name, const std::string& color) {
  auto key = nb_core::unicode::to_lower(name);
  if (color.empty()) {
    record.areas.erase(key);
  } else {
    record.areas[key].color = color;
  }
}

}  // namespace nimbra::area_metadata
