#pragma once
// The manual order of the tasks of each list, kept in .nimbra/task_order.json.
// List keys and ids are the page's own opaque texts; nothing here checks them.
// None of these functions locks: callers hold the vault lock from load to save.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/meta_file.hpp"
#include "nb_core/error.hpp"

namespace nimbra::task_order {

inline constexpr meta_file::File kFile{"task_order.json", "nimbra::task_order"};

struct TaskOrder {
  uint32_t version = 1;  // written back as read, never checked
  // List key -> ids, top first; ordered by the keys' UTF-8 bytes.
  std::map<std::string, std::vector<std::string>> lists;

  bool operator==(const TaskOrder&) const = default;
};

// The record in the file; the defaults when the file is missing, unreadable or
// malformed (the last with a warning). Never fails.
TaskOrder load(const std::filesystem::path& root);

// Writes the record (pretty JSON) through task_order.json.tmp and a rename.
nb_core::Status save(const std::filesystem::path& root, const TaskOrder& record);

// Stores `ids` under `key` exactly as given; an empty `ids` removes the key.
void set_order(TaskOrder& record, const std::string& key, const std::vector<std::string>& ids);

// The record as JSON, `version` first, then `lists`.
nlohmann::ordered_json to_json(const TaskOrder& record);
// Parses the file's text; an error names what made it malformed.
nb_core::Result<TaskOrder> parse(std::string_view text);

}  // namespace nimbra::task_order
