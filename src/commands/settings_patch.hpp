#pragma once
// The settings patch on the raw JSON document: routing of the page's partial
// object into the settings tree. Members keep their places; new ones are
// appended; nothing is ever removed.

#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbra::commands {

// `locale` replaces the top-level member; `notesFolder`, `attachmentsFolder`
// and `defaultProjectTemplate` go to `folders.notes`, `folders.attachments` and
// `templates.defaultProjectTemplate`; every other member is merged into `ui`
// (created, or replaced when it is not an object). A root that is not an
// object is left alone.
void apply_settings_patch(nlohmann::ordered_json& root, const nlohmann::ordered_json& patch);

// Stores `value` under `key2` in the member `key1` of `root` (created as an
// empty object when absent); drops `value` when that member is not an object.
void set_nested(nlohmann::ordered_json& root, std::string_view key1, std::string_view key2,
                nlohmann::ordered_json value);

// Objects merge member by member at any depth; anything else replaces the target.
void json_merge(nlohmann::ordered_json& target, const nlohmann::ordered_json& patch);

}  // namespace nimbra::commands
