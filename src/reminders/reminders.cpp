/*
 * Maps a parsed task line to the reminder it should become and writes that reminder as JSON. The
 * dates are copied as they stand in the task; checking them against the store's range is a
 * separate step through `storable_day`.
 */
#include "reminders/reminders.hpp"

#include "nb_core/calendar_day.hpp"
#include "nb_core/unicode.hpp"
#include "nimbra_reminders.h"

namespace nimbra::reminders {

std::optional<std::string> storable_day(const std::optional<std::string>& day) {
  if (!day) return std::nullopt;
  const auto parsed = nb_core::calendar_day(*day);
  // Element 0 is the year; a valid day beyond the last year counts as none, just like text that is
  // no day.
  if (!parsed || (*parsed)[0] > NIMBRA_REMINDERS_LAST_YEAR) return std::nullopt;
  return day;
}

uint8_t reminder_priority(uint8_t task_priority) {
  switch (task_priority) {
    case 0:
      return 1;
    case 1:
      return 5;
    case 2:
      return 9;
    default:
      return 0;
  }
}

std::optional<ReminderSpec> task_to_reminder(const nb_parser::task_line::ParsedTask& task,
                                             std::string_view fallback_list) {
  // A view into `task.text`, copied into the spec below.
  const auto title = nb_core::unicode::trim_white(task.text);
  if (title.empty()) return std::nullopt;
  return ReminderSpec{
      .list = task.tags.empty() ? std::string(fallback_list) : task.tags.front(),
      .title = std::string(title),
      .due = task.due,
      .remind_on = task.visible_from,
      .priority = reminder_priority(task.priority),
      .completed = task.done,
      .block_id = task.block_id,
  };
}

nlohmann::ordered_json spec_json(const ReminderSpec& spec) {
  // Absent values are written as null, so the record has the same keys for every spec.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json j;
  j["list"] = spec.list;
  j["title"] = spec.title;
  j["due"] = opt(spec.due);
  j["remindOn"] = opt(spec.remind_on);
  j["priority"] = spec.priority;
  j["completed"] = spec.completed;
  j["blockId"] = opt(spec.block_id);
  return j;
}

}  // namespace nimbra::reminders
