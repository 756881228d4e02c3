/*
 * Reads a reminder's fields out of an iCalendar VTODO and edits the same component in memory;
 * nothing here saves it. reminder_payload builds the reply record from the small readers, and
 * set_due and set_alarm call those same readers first, returning early when the wanted day is what
 * already reads. A change to how a day is read therefore also changes when it is written. Handles
 * that are read sit in Ref, while new properties and alarms are raw pointers whose ownership
 * passes on through the take calls. A component that may be a VCALENDAR goes through master_todo
 * before the rest.
 */
#include "vtodo.hpp"

#include <ctime>
#include <vector>

#include "notes_marker.hpp"

namespace nimbra::reminders_eds {
namespace {

using PropRef = Ref<ICalProperty>;

// The getter hands over a reference of its own, which the Ref releases; without such a property
// the Ref is empty and tests false.
PropRef first_prop(ICalComponent* c, ICalPropertyKind kind) {
  return PropRef(i_cal_component_get_first_property(c, kind));
}

// Starts again from the first property after each removal, because removing one disturbs the
// component's built-in cursor that a "next" call would rely on.
void remove_all(ICalComponent* c, ICalPropertyKind kind) {
  for (PropRef p = first_prop(c, kind); p; p = first_prop(c, kind)) i_cal_component_remove_property(c, p.get());
}

// Takes the year, month and day fields as they stand, with no zone conversion.
std::optional<std::string> written_date(ICalTime* t) {
  return date_string(i_cal_time_get_year(t), i_cal_time_get_month(t), i_cal_time_get_day(t));
}

// The local calendar date of a time: a date as it stands, a floating time as
// written, a time with a zone or in UTC converted to the process's zone.
std::optional<std::string> local_date(ICalTime* t, ICalTimezone* zone) {
  if (!t || i_cal_time_is_null_time(t)) return std::nullopt;
  if (i_cal_time_is_date(t) || (!zone && !i_cal_time_is_utc(t))) return written_date(t);
  // Goes through the instant: 20250301T230000Z is 00:00 on 2 March in Berlin, so the date there is
  // 2025-03-02.
  const time_t when = i_cal_time_as_timet_with_zone(t, zone ? zone : i_cal_timezone_get_utc_timezone());
  struct tm local {};
  if (!localtime_r(&when, &local)) return std::nullopt;
  return date_string(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The program's own alarm carries the day it stands for and the trigger it
// was written with; while the trigger is unmoved that day is read back,
// whatever zone the process runs in now.
constexpr const char* kAlarmDay = "X-NIMBRA-DAY";
constexpr const char* kAlarmAt = "X-NIMBRA-AT";

// The first X-property with exactly this name wins. The value is copied into a string while its
// property is still held, since the text belongs to the property.
std::optional<std::string> x_value(ICalComponent* c, const char* name) {
  for (PropRef p(i_cal_component_get_first_property(c, I_CAL_X_PROPERTY)); p;
       p = PropRef(i_cal_component_get_next_property(c, I_CAL_X_PROPERTY))) {
    const char* n = i_cal_property_get_x_name(p.get());
    const char* v = i_cal_property_get_x(p.get());
    if (n && v && std::string_view(n) == name) return std::string(v);
  }
  return std::nullopt;
}

void add_x(ICalComponent* c, const char* name, const std::string& value) {
  // Not wrapped in a Ref: the take call below passes ownership to the component.
  ICalProperty* p = i_cal_property_new_x(value.c_str());
  i_cal_property_set_x_name(p, name);
  i_cal_component_take_property(c, p);
}

// Writing X-NIMBRA-AT and checking it later both use this text, so the two compare equal as long
// as the trigger keeps its time. The library allocates the text, hence the g_free.
std::string utc_text(ICalTime* t) {
  gchar* text = i_cal_time_as_ical_string(t);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// A zone already attached to the time comes first, then the one its TZID parameter names. Null
// means no TZID or one the lookup does not know, and callers then treat a time not in UTC as
// floating.
ICalTimezone* zone_of(ICalProperty* prop, ICalTime* t, const ZoneLookup& zones) {
  if (ICalTimezone* z = i_cal_time_get_timezone(t)) return z;
  Ref<ICalParameter> tzid(i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER));
  if (!tzid) return nullptr;
  const char* name = i_cal_parameter_get_tzid(tzid.get());
  return name ? zones(name) : nullptr;
}

// A due with a time in a zone of its own is read once, in that zone: the day
// as written there. A time in UTC is the day it is here.
std::optional<std::string> due_of(ICalComponent* todo, const ZoneLookup& zones) {
  PropRef prop = first_prop(todo, I_CAL_DUE_PROPERTY);
  if (!prop) return std::nullopt;
  Ref<ICalTime> t(i_cal_property_get_due(prop.get()));
  if (!t || i_cal_time_is_null_time(t.get())) return std::nullopt;
  // 20:00 on 1 March in New York is already 2 March in Berlin, yet it reads as 2025-03-01. A time
  // whose TZID cannot be resolved ends up as written too, through the floating case of local_date.
  if (!i_cal_time_is_utc(t.get()) && zone_of(prop.get(), t.get(), zones)) return written_date(t.get());
  return local_date(t.get(), nullptr);
}

std::vector<Ref<ICalComponent>> alarms_of(ICalComponent* todo) {
  std::vector<Ref<ICalComponent>> out;
  for (Ref<ICalComponent> a(i_cal_component_get_first_component(todo, I_CAL_VALARM_COMPONENT)); a;
       a = Ref<ICalComponent>(i_cal_component_get_next_component(todo, I_CAL_VALARM_COMPONENT)))
    out.push_back(a);
  return out;
}

// When the day came from DTSTART the alarm is empty, which tells set_alarm that there is nothing
// to remove.
struct RemindOn {
  std::string day;
  Ref<ICalComponent> alarm;  // the alarm that stands for it
};

// The day of the first alarm (in the component's order) with an absolute
// trigger: the day the program wrote it for while its trigger is unmoved,
// else the trigger's local day.
std::optional<RemindOn> remind_on_alarm(ICalComponent* todo, const ZoneLookup& zones) {
  for (auto& alarm : alarms_of(todo)) {
    PropRef prop = first_prop(alarm.get(), I_CAL_TRIGGER_PROPERTY);
    if (!prop) continue;
    Ref<ICalTrigger> trigger(i_cal_property_get_trigger(prop.get()));
    if (!trigger) continue;
    Ref<ICalTime> t(i_cal_trigger_get_time(trigger.get()));
    // A relative trigger such as -PT15M has a null time and is passed over here.
    if (!t || i_cal_time_is_null_time(t.get())) continue;
    auto own_day = x_value(alarm.get(), kAlarmDay);
    // An alarm written in Berlin for 2025-07-01 has the trigger 20250701T070000Z. In a zone ten
    // hours behind UTC that is 21:00 on 30 June, but the stored day still answers 2025-07-01. Once
    // another program moves the trigger the two texts differ and the stored day is ignored.
    if (own_day && x_value(alarm.get(), kAlarmAt) == utc_text(t.get())) return RemindOn{*own_day, alarm};
    // Unlike a due, an alarm's trigger is taken as an instant, so even a zone of its own is
    // converted to the local day.
    auto day = local_date(t.get(), zone_of(prop.get(), t.get(), zones));
    if (!day) continue;
    return RemindOn{*day, alarm};
  }
  // Without such an alarm a start day set in the task app stands for it.
  if (PropRef start = first_prop(todo, I_CAL_DTSTART_PROPERTY)) {
    Ref<ICalTime> t(i_cal_property_get_dtstart(start.get()));
    if (t && !i_cal_time_is_null_time(t.get())) {
      // The same rule as in due_of: a start in its own zone keeps the day written there, a start
      // in UTC becomes the local day.
      const bool own_zone = !i_cal_time_is_utc(t.get()) && zone_of(start.get(), t.get(), zones);
      if (auto day = own_zone ? written_date(t.get()) : local_date(t.get(), nullptr)) return RemindOn{*day, {}};
    }
  }
  return std::nullopt;
}

std::optional<std::string> remind_on_of(ICalComponent* todo, const ZoneLookup& zones) {
  auto r = remind_on_alarm(todo, zones);
  if (!r) return std::nullopt;
  return r->day;
}

// A missing PRIORITY reads as 0, which iCalendar defines as undefined priority, so the two look
// alike in the record.
int priority_of(ICalComponent* todo) {
  PropRef prop = first_prop(todo, I_CAL_PRIORITY_PROPERTY);
  return prop ? i_cal_property_get_priority(prop.get()) : 0;
}

}  // namespace

// A VTODO comes back as a second reference to the same component, so edits through it reach the
// caller's. In a VCALENDAR, VTODOs with a RECURRENCE-ID are single changed occurrences of a series
// and are skipped.
Ref<ICalComponent> master_todo(ICalComponent* comp) {
  if (!comp) return {};
  if (i_cal_component_isa(comp) == I_CAL_VTODO_COMPONENT) return Ref<ICalComponent>::share(comp);
  if (i_cal_component_isa(comp) != I_CAL_VCALENDAR_COMPONENT) return {};
  for (Ref<ICalComponent> c(i_cal_component_get_first_component(comp, I_CAL_VTODO_COMPONENT)); c;
       c = Ref<ICalComponent>(i_cal_component_get_next_component(comp, I_CAL_VTODO_COMPONENT))) {
    if (!first_prop(c.get(), I_CAL_RECURRENCEID_PROPERTY)) return c;
  }
  return {};
}

// Either sign is enough, which is why set_completed has to clear both to reopen an item.
bool is_completed(ICalComponent* todo) {
  return i_cal_component_get_status(todo) == I_CAL_STATUS_COMPLETED ||
         static_cast<bool>(first_prop(todo, I_CAL_COMPLETED_PROPERTY));
}

std::optional<std::string> notes_of(ICalComponent* todo) {
  PropRef prop = first_prop(todo, I_CAL_DESCRIPTION_PROPERTY);
  if (!prop) return std::nullopt;
  const char* text = i_cal_property_get_description(prop.get());
  if (!text) return std::nullopt;
  return std::string(text);
}

// Optional members are left out rather than set to null, and "repeats" appears only when true. The
// block id is not a property of its own but is read from the marker in the notes.
nlohmann::json reminder_payload(ICalComponent* todo, const std::string& id, const std::string& list_title,
                                const ZoneLookup& zones) {
  nlohmann::json j = nlohmann::json::object();
  const char* summary = i_cal_component_get_summary(todo);
  j["id"] = id;
  j["list"] = list_title;
  j["title"] = summary ? summary : "";
  j["priority"] = priority_of(todo);
  j["completed"] = is_completed(todo);
  if (auto d = due_of(todo, zones)) j["due"] = *d;
  if (auto d = remind_on_of(todo, zones)) j["remindOn"] = *d;
  if (auto notes = notes_of(todo))
    if (auto bid = read_block_id(*notes)) j["blockId"] = *bid;
  if (first_prop(todo, I_CAL_RRULE_PROPERTY) || first_prop(todo, I_CAL_RDATE_PROPERTY)) j["repeats"] = true;
  return j;
}

void set_title(ICalComponent* todo, const std::string& title) { i_cal_component_set_summary(todo, title.c_str()); }

void set_due(ICalComponent* todo, const std::optional<std::array<int, 3>>& day, const ZoneLookup& zones) {
  const auto want = day ? std::optional(date_string((*day)[0], (*day)[1], (*day)[2])) : std::nullopt;
  // The same day keeps the store's form of it, a time of day included.
  if (due_of(todo, zones) == want) return;
  remove_all(todo, I_CAL_DUE_PROPERTY);
  if (!day) return;
  Ref<ICalTime> t(i_cal_time_new_null_time());
  i_cal_time_set_date(t.get(), (*day)[0], (*day)[1], (*day)[2]);
  // Marks the value as a date without a time, so no zone can shift it when it is read back.
  i_cal_time_set_is_date(t.get(), TRUE);
  i_cal_component_take_property(todo, i_cal_property_new_due(t.get()));
}

void set_priority(ICalComponent* todo, int priority) {
  // An existing property is changed in place, keeping its parameters.
  if (PropRef prop = first_prop(todo, I_CAL_PRIORITY_PROPERTY)) i_cal_property_set_priority(prop.get(), priority);
  else i_cal_component_take_property(todo, i_cal_property_new_priority(priority));
}

// Clearing first leaves one of each property at most. Reopening leaves no STATUS at all, so a
// NEEDS-ACTION goes as well, and completing a completed item renews its COMPLETED time.
void set_completed(ICalComponent* todo, bool completed) {
  remove_all(todo, I_CAL_STATUS_PROPERTY);
  remove_all(todo, I_CAL_COMPLETED_PROPERTY);
  remove_all(todo, I_CAL_PERCENTCOMPLETE_PROPERTY);
  if (!completed) return;
  i_cal_component_set_status(todo, I_CAL_STATUS_COMPLETED);
  Ref<ICalTime> now(i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone()));
  i_cal_component_take_property(todo, i_cal_property_new_completed(now.get()));
  i_cal_component_take_property(todo, i_cal_property_new_percentcomplete(100));
}

void set_alarm(ICalComponent* todo, const std::optional<std::array<int, 3>>& day, const ZoneLookup& zones) {
  const auto want = day ? std::optional(date_string((*day)[0], (*day)[1], (*day)[2])) : std::nullopt;
  auto current = remind_on_alarm(todo, zones);
  // The current day may come from DTSTART; if that is the wanted day, no alarm is added.
  if ((current ? std::optional(current->day) : std::nullopt) == want) return;
  if (current && current->alarm) i_cal_component_remove_component(todo, current->alarm.get());
  if (!day) return;
  struct tm local {};
  local.tm_year = (*day)[0] - 1900;
  local.tm_mon = (*day)[1] - 1;
  local.tm_mday = (*day)[2];
  local.tm_hour = 9;
  // Lets mktime find out whether summer time applies on that day: 09:00 in Berlin is 07:00 UTC in
  // July and 08:00 UTC in January.
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return;
  Ref<ICalTime> t(i_cal_time_new_from_timet_with_zone(when, FALSE, i_cal_timezone_get_utc_timezone()));
  Ref<ICalTrigger> trigger(i_cal_trigger_new_from_int(0));
  // Setting a time turns the zero-length relative trigger into an absolute one, the kind
  // remind_on_alarm looks for.
  i_cal_trigger_set_time(trigger.get(), t.get());
  ICalComponent* alarm = i_cal_component_new_valarm();
  i_cal_component_take_property(alarm, i_cal_property_new_action(I_CAL_ACTION_DISPLAY));
  i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger.get()));
  // A display alarm must have a DESCRIPTION. It copies the summary as it is now, so a new title
  // has to be set before the alarm for the alarm to show it.
  const char* summary = i_cal_component_get_summary(todo);
  i_cal_component_take_property(alarm, i_cal_property_new_description(summary ? summary : ""));
  // These two properties are what the stored-day check in remind_on_alarm compares; one without
  // the other has no effect.
  add_x(alarm, kAlarmDay, *want);
  add_x(alarm, kAlarmAt, utc_text(t.get()));
  i_cal_component_take_component(todo, alarm);
}

// Setting changes the first DESCRIPTION in place, while none removes every one.
void set_notes(ICalComponent* todo, const std::optional<std::string>& notes) {
  if (!notes) {
    remove_all(todo, I_CAL_DESCRIPTION_PROPERTY);
    return;
  }
  if (PropRef prop = first_prop(todo, I_CAL_DESCRIPTION_PROPERTY))
    i_cal_property_set_description(prop.get(), notes->c_str());
  else i_cal_component_take_property(todo, i_cal_property_new_description(notes->c_str()));
}

}  // namespace nimbra::reminders_eds
