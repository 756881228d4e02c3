#pragma once
// The desired state of one reminder, made from one parsed task line: the
// task's first tag is its list, its visible-from day the day of its alarm,
// and its block id the only link between task and reminder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nb_parser/task_line.hpp"

namespace nimbra::reminders {

struct ReminderSpec {
  std::string list;
  std::string title;
  std::optional<std::string> due;
  std::optional<std::string> remind_on;
  uint8_t priority = 0;  // the store's scale: 0 none, 1 high, 5 medium, 9 low
  bool completed = false;
  std::optional<std::string> block_id;
  bool operator==(const ReminderSpec&) const = default;
};

// The day as the store holds it: the text when it names a day of the
// calendar ("YYYY-MM-DD") up to the last year the store keeps, else none.
std::optional<std::string> storable_day(const std::optional<std::string>& day);

// The store's priority of a task priority (the parser's 0 for "!1" … 3 for none).
uint8_t reminder_priority(uint8_t task_priority);

// The spec of a task: its first tag as list (else `fallback_list`), its text
// trimmed of blanks as title, its dates, priority, done flag and block id.
// None when the title would be empty (a line of tokens only).
std::optional<ReminderSpec> task_to_reminder(const nb_parser::task_line::ParsedTask& task,
                                             std::string_view fallback_list);

// A wanted reminder's record in the message sent to the store: the seven keys in the
// order list, title, due, remindOn, priority, completed, blockId, absent
// values null.
nlohmann::ordered_json spec_json(const ReminderSpec& spec);

}  // namespace nimbra::reminders
