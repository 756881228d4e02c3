#pragma once
// A reminder as a VTODO component: reading its fields into the reply record
// and writing the fields the bridge owns. Every property and component the
// bridge does not own (categories, URL, recurrence, attachments, x-properties
// and so on) is left as it is.

#include <libecal/libecal.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "eds_store.hpp"

namespace nimbra::reminders_eds {

// Finds the time zone of a TZID parameter (the list's own zones first).
using ZoneLookup = std::function<ICalTimezone*(const char* tzid)>;

// The reply record of one reminder; keys sorted, absent members left out.
nlohmann::json reminder_payload(ICalComponent* todo, const std::string& id, const std::string& list_title,
                                const ZoneLookup& zones);

// STATUS:COMPLETED or a COMPLETED time.
bool is_completed(ICalComponent* todo);
// The DESCRIPTION, when there is one.
std::optional<std::string> notes_of(ICalComponent* todo);

void set_title(ICalComponent* todo, const std::string& title);
// DUE as a plain date; none removes it. A due that reads as that day already
// is left as it is.
void set_due(ICalComponent* todo, const std::optional<std::array<int, 3>>& day, const ZoneLookup& zones);
void set_priority(ICalComponent* todo, int priority);
// Completed: STATUS:COMPLETED, COMPLETED now and PERCENT-COMPLETE:100;
// reopened: all three removed.
void set_completed(ICalComponent* todo, bool completed);
// The alarm that stands for the remind-on day (the first with an absolute
// trigger) moves to 09:00 local time of `day`, or goes with none; the
// person's other alarms stay, and an alarm that reads as `day` already is
// left as it is.
void set_alarm(ICalComponent* todo, const std::optional<std::array<int, 3>>& day, const ZoneLookup& zones);
// DESCRIPTION set (its parameters kept) or, with none, removed.
void set_notes(ICalComponent* todo, const std::optional<std::string>& notes);

// The VTODO of a component the store handed out (a VTODO, or a VCALENDAR
// holding one without RECURRENCE-ID); empty when there is none.
Ref<ICalComponent> master_todo(ICalComponent* comp);

}  // namespace nimbra::reminders_eds
