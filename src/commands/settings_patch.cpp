/*
 * Sorts a patch in one pass: members with a place outside `ui` go straight into the root, the rest
 * are collected and merged into `ui` at the end. Values are not checked here, so update_settings
 * tests the patched tree before writing it.
 */
#include "commands/settings_patch.hpp"

namespace nimbra::commands {

using Json = nlohmann::ordered_json;

void set_nested(Json& root, std::string_view key1, std::string_view key2, Json value) {
  auto it = root.find(key1);
  if (it == root.end()) {
    root[std::string(key1)] = Json::object();
    it = root.find(key1);
  }
  if (!it->is_object()) return;
  (*it)[std::string(key2)] = std::move(value);
}

void json_merge(Json& target, const Json& patch) {
  if (target.is_object() && patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      // A new member starts as null, which is not an object, so the recursive call replaces it
      // with the patch value. Merging {"a":{"y":2}} into {"a":{"x":1}} gives {"a":{"x":1,"y":2}};
      // a null in the patch is stored as null.
      if (!target.contains(it.key())) target[it.key()] = nullptr;
      json_merge(target[it.key()], it.value());
    }
    return;
  }
  target = patch;
}

void apply_settings_patch(Json& root, const Json& patch) {
  if (!root.is_object()) return;
  Json rest = Json::object();
  if (patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      const std::string& k = it.key();
      if (k == "locale") {
        root["locale"] = it.value();
      } else if (k == "notesFolder") {
        set_nested(root, "folders", "notes", it.value());
      } else if (k == "attachmentsFolder") {
        set_nested(root, "folders", "attachments", it.value());
      } else if (k == "defaultProjectTemplate") {
        set_nested(root, "templates", "defaultProjectTemplate", it.value());
      } else {
        rest[k] = it.value();
      }
    }
  }
  if (!root.contains("ui")) root["ui"] = Json::object();
  json_merge(root["ui"], rest);
}

}  // namespace nimbra::commands
