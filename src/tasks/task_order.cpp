/*
 * Converts the manual task order between its JSON text and TaskOrder, and leaves the file work to
 * meta_file. The parser serves both directions: load reads the record with it, and save hands it
 * over as the test of whether a text is a readable record. A change to the written form therefore
 * has to be matched in the parser.
 */
#include "tasks/task_order.hpp"

namespace nimbra::task_order {

nb_core::Result<TaskOrder> parse(std::string_view text) {
  auto doc = meta_file::parse_object(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Only a repeat of the two top-level fields is refused; a longer key path, such as a list key
  // given twice, passes.
  for (const auto& dup : doc->duplicates) {
    if (dup.size() == 1 && (dup[0] == "version" || dup[0] == "lists"))
      return nb_core::fail("duplicate field `{}`", dup[0]);
  }
  const auto& obj = doc->value;
  TaskOrder out;
  auto version = obj.find("version");
  if (version == obj.end()) return nb_core::fail("missing field `version`");
  auto v = meta_file::as_u32(*version);
  if (!v) return nb_core::fail("`version` is not an integer from 0 to 4294967295: {}", version->dump());
  out.version = *v;
  // A missing `lists` leaves the map empty, whereas `version` is required. Other fields are
  // ignored, and to_json does not write them back.
  if (auto lists = obj.find("lists"); lists != obj.end()) {
    if (!lists->is_object()) return nb_core::fail("`lists` is not an object");
    for (const auto& [key, ids] : lists->items()) {
      if (!ids.is_array()) return nb_core::fail("list `{}` is not an array", key);
      std::vector<std::string> list;
      for (const auto& id : ids) {
        if (!id.is_string()) return nb_core::fail("list `{}` holds a non-string id: {}", key, id.dump());
        list.push_back(id.get<std::string>());
      }
      out.lists[key] = std::move(list);
    }
  }
  return out;
}

nlohmann::ordered_json to_json(const TaskOrder& record) {
  nlohmann::ordered_json lists = nlohmann::ordered_json::object();
  for (const auto& [key, ids] : record.lists) lists[key] = ids;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = record.version;
  out["lists"] = std::move(lists);
  return out;
}

TaskOrder load(const std::filesystem::path& root) { return meta_file::load<TaskOrder>(root, kFile, parse); }

nb_core::Status save(const std::filesystem::path& root, const TaskOrder& record) {
  return meta_file::save(root, kFile, meta_file::pretty(to_json(record)),
                         [](std::string_view text) { return parse(text).has_value(); });
}

void set_order(TaskOrder& record, const std::string& key, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    // Erasing a key that is not there does nothing, so clearing an unknown list is no error.
    record.lists.erase(key);
  } else {
    record.lists[key] = ids;
  }
}

}  // namespace nimbra::task_order
