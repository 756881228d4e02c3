// Acts as a person in the desktop's task app, over libecal in a process of
// its own: adds, edits, completes and deletes items, adds, renames and removes
// lists. Prints what was made (a UID or an item's iCalendar text) on stdout;
// any failure goes to stderr with exit status 1.
//
//   eds_person add-list TITLE [READONLY_ICS_FILE]
//   eds_person rename-list LIST_UID TITLE
//   eds_person remove-list LIST_UID
//   eds_person switch-list LIST_UID on|off      (as a task app's list switch)
//   eds_person add LIST_UID VTODO_TEXT
//   eds_person set LIST_UID UID FIELD=VALUE...   (summary, description, priority,
//                                                 due=YYYY-MM-DD|none, completed=1|0,
//                                                 trigger=UTC time, add-alarm=duration)
//   eds_person delete LIST_UID UID
//   eds_person show LIST_UID UID
//   eds_person add-event UID SUMMARY              (into the default calendar)

#include <libecal/libecal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Callers rely on this not returning: the code after a failed call uses its result without another
// check. With an error, its message follows `what` after a colon; without one, `what` stands
// alone.
[[noreturn]] void die(const std::string& what, GError* e = nullptr) {
  std::fprintf(stderr, "eds_person: %s%s%s\n", what.c_str(), e ? ": " : "", e ? e->message : "");
  std::exit(1);
}

ESourceRegistry* registry() {
  // Opened on first use and kept for the life of the process, so lookups and commits go through
  // the same registry.
  static ESourceRegistry* r = nullptr;
  if (r) return r;
  GError* e = nullptr;
  r = e_source_registry_new_sync(nullptr, &e);
  if (!r) die("registry", e);
  return r;
}

// Gives the caller a reference of its own; an unknown UID ends the program, so the result is never
// null.
ESource* source(const char* uid) {
  ESource* s = e_source_registry_ref_source(registry(), uid);
  if (!s) die(std::string("no source ") + uid);
  return s;
}

// Turns the asynchronous connect into a blocking call: the callback records the result in `p`, and
// the loop below runs the main context until it has. `p` lives on this stack frame, so returning
// before `done` is set would leave the callback writing to dead memory.
ECalClient* connect(ESource* s, ECalClientSourceType type) {
  struct Pending {
    bool done = false;
    EClient* client = nullptr;
    GError* e = nullptr;
  } p;
  e_cal_client_connect(
      s, type, 30, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* q = static_cast<Pending*>(data);
        // The finish call either returns the client or fills `e`; `done` is set in both cases, so
        // a failed connect also ends the loop.
        q->client = e_cal_client_connect_finish(res, &q->e);
        q->done = true;
      },
      &p);
  while (!p.done) g_main_context_iteration(nullptr, TRUE);
  if (!p.client) die("connect", p.e);
  return E_CAL_CLIENT(p.client);
}

// Opens a new connection at each call, so a command that reads and then modifies keeps one client
// for both steps.
ECalClient* tasks(const char* list_uid) { return connect(source(list_uid), E_CAL_CLIENT_SOURCE_TYPE_TASKS); }

ICalComponent* get(ECalClient* c, const char* uid) {
  ICalComponent* comp = nullptr;
  GError* e = nullptr;
  if (!e_cal_client_get_object_sync(c, uid, nullptr, &comp, nullptr, &e)) die("get", e);
  return comp;
}

// Hands the source to the registry service; until then its settings exist only in this process.
void commit(ESource* s) {
  GError* e = nullptr;
  if (!e_source_registry_commit_source_sync(registry(), s, nullptr, &e)) die("commit", e);
}

void remove_all(ICalComponent* c, ICalPropertyKind kind) {
  // Asks for the first property again each time, since removing one would upset a running
  // iteration. The lookup returns a reference, which is released after the removal; the loop ends
  // when none of the kind is left.
  while (ICalProperty* p = i_cal_component_get_first_property(c, kind)) {
    i_cal_component_remove_property(c, p);
    g_object_unref(p);
  }
}

// Changes only the component in memory; the caller stores it afterwards. Old properties of a kind
// are removed before a new one is added, as adding alone would leave two. The `take` calls take
// over the new property, so it is not released here.
void set_field(ICalComponent* c, const std::string& field, const std::string& value) {
  if (field == "summary") {
    i_cal_component_set_summary(c, value.c_str());
  } else if (field == "description") {
    remove_all(c, I_CAL_DESCRIPTION_PROPERTY);
    i_cal_component_take_property(c, i_cal_property_new_description(value.c_str()));
  } else if (field == "priority") {
    remove_all(c, I_CAL_PRIORITY_PROPERTY);
    i_cal_component_take_property(c, i_cal_property_new_priority(std::atoi(value.c_str())));
  } else if (field == "due") {
    remove_all(c, I_CAL_DUE_PROPERTY);
    // The old due date is already gone at this point, so returning here leaves the item without
    // one.
    if (value == "none") return;
    ICalTime* t = i_cal_time_new_from_string(value.c_str());
    // Marks the due value as a whole day with no time of day.
    i_cal_time_set_is_date(t, TRUE);
    i_cal_component_take_property(c, i_cal_property_new_due(t));
    g_object_unref(t);
  } else if (field == "completed") {
    // Status, completion time and percentage together say whether a task is done, so all three are
    // cleared first. Any value but "1" stops there and leaves the item open.
    remove_all(c, I_CAL_STATUS_PROPERTY);
    remove_all(c, I_CAL_COMPLETED_PROPERTY);
    remove_all(c, I_CAL_PERCENTCOMPLETE_PROPERTY);
    if (value == "1") {
      i_cal_component_set_status(c, I_CAL_STATUS_COMPLETED);
      // iCalendar wants the completion time in UTC.
      ICalTime* now = i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone());
      i_cal_component_take_property(c, i_cal_property_new_completed(now));
      g_object_unref(now);
      i_cal_component_take_property(c, i_cal_property_new_percentcomplete(100));
    }
  } else if (field == "trigger") {
    // Moves the first alarm to an absolute time (YYYYMMDDTHHMMSSZ), as a
    // task app's alarm editor does: the alarm's other properties stay.
    ICalComponent* alarm = i_cal_component_get_first_component(c, I_CAL_VALARM_COMPONENT);
    if (!alarm) die("no alarm to move");
    remove_all(alarm, I_CAL_TRIGGER_PROPERTY);
    ICalTime* t = i_cal_time_new_from_string(value.c_str());
    // Starts as a zero offset, then gets the absolute time that takes its place.
    ICalTrigger* trigger = i_cal_trigger_new_from_int(0);
    i_cal_trigger_set_time(trigger, t);
    i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger));
    g_object_unref(trigger);
    g_object_unref(t);
    // The lookup gave a reference to an alarm the item already holds, so it is released here; the
    // alarm made under add-alarm is handed over instead.
    g_object_unref(alarm);
  } else if (field == "add-alarm") {
    // A display alarm relative to the due time, e.g. -PT15M.
    ICalComponent* alarm = i_cal_component_new_valarm();
    i_cal_component_take_property(alarm, i_cal_property_new_action(I_CAL_ACTION_DISPLAY));
    ICalTrigger* trigger = i_cal_trigger_new_from_string(value.c_str());
    if (!trigger) die("not a trigger: " + value);
    i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger));
    // A display alarm must carry a description in iCalendar, so a fixed one is supplied.
    i_cal_component_take_property(alarm, i_cal_property_new_description("Soon"));
    g_object_unref(trigger);
    i_cal_component_take_component(c, alarm);
  } else {
    die("unknown field " + field);
  }
}

}  // namespace

// Each branch checks its own argument count, so a known command with too few arguments falls
// through to the "bad command" ending.
int main(int argc, char** argv) {
  if (argc < 2) die("no command");
  const std::string cmd = argv[1];
  GError* e = nullptr;
  if (cmd == "add-list" && argc >= 3) {
    // Creates a source with a fresh UID that the registry does not know until the commit below, so
    // everything is set before it.
    ESource* s = e_source_new(nullptr, nullptr, &e);
    if (!s) die("new source", e);
    e_source_set_display_name(s, argv[2]);
    e_source_set_parent(s, "local-stub");
    // Getting the extension also creates it, and its presence is what makes the source a task
    // list.
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(s, E_SOURCE_EXTENSION_TASK_LIST)),
                                      "local");
    if (argc >= 4) {
      auto* local = E_SOURCE_LOCAL(e_source_get_extension(s, E_SOURCE_EXTENSION_LOCAL_BACKEND));
      GFile* file = g_file_new_for_path(argv[3]);
      e_source_local_set_custom_file(local, file);
      // With a file given, the list reads its items from that file and is marked read-only.
      e_source_local_set_writable(local, FALSE);
      g_object_unref(file);
    }
    commit(s);
    std::printf("%s\n", e_source_get_uid(s));
  } else if (cmd == "rename-list" && argc >= 4) {
    ESource* s = source(argv[2]);
    e_source_set_display_name(s, argv[3]);
    GError* err = nullptr;
    if (!e_source_write_sync(s, nullptr, &err)) die("write source", err);
  } else if (cmd == "switch-list" && argc >= 4) {
    ESource* s = source(argv[2]);
    // Any word other than "on" switches the list off.
    e_source_set_enabled(s, std::strcmp(argv[3], "on") == 0);
    GError* err = nullptr;
    if (!e_source_write_sync(s, nullptr, &err)) die("write source", err);
  } else if (cmd == "remove-list" && argc >= 3) {
    if (!e_source_remove_sync(source(argv[2]), nullptr, &e)) die("remove source", e);
  } else if (cmd == "add" && argc >= 4) {
    ICalComponent* comp = i_cal_component_new_from_string(argv[3]);
    if (!comp) die("not a component");
    gchar* uid = nullptr;
    if (!e_cal_client_create_object_sync(tasks(argv[2]), comp, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &e))
      die("create", e);
    std::printf("%s\n", uid);
    g_free(uid);
  } else if (cmd == "set" && argc >= 5) {
    ECalClient* c = tasks(argv[2]);
    ICalComponent* comp = get(c, argv[3]);
    // Fields are applied in argument order to one copy and stored by a single modify, so a bad
    // field ends the program before anything is saved. Order can matter: on an item without
    // alarms, add-alarm has to come before trigger.
    for (int i = 4; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      if (!eq) die(std::string("not FIELD=VALUE: ") + argv[i]);
      // Splits at the first equals sign, so "summary=a=b" sets the summary to "a=b".
      set_field(comp, std::string(argv[i], static_cast<size_t>(eq - argv[i])), eq + 1);
    }
    if (!e_cal_client_modify_object_sync(c, comp, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr, &e))
      die("modify", e);
  } else if (cmd == "delete" && argc >= 4) {
    // No recurrence id and the "all" mode: the whole item goes, not one occurrence.
    if (!e_cal_client_remove_object_sync(tasks(argv[2]), argv[3], nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                         nullptr, &e))
      die("remove", e);
  } else if (cmd == "show" && argc >= 4) {
    gchar* text = i_cal_component_as_ical_string(get(tasks(argv[2]), argv[3]));
    // iCalendar text ends its own lines, so no newline is added.
    std::fputs(text, stdout);
    g_free(text);
  } else if (cmd == "add-event" && argc >= 4) {
    ESource* cal = e_source_registry_ref_default_calendar(registry());
    if (!cal) die("no default calendar");
    ECalClient* c = connect(cal, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
    ICalComponent* ev = i_cal_component_new_vevent();
    i_cal_component_set_uid(ev, argv[2]);
    i_cal_component_set_summary(ev, argv[3]);
    ICalTime* start = i_cal_time_new_from_string("20250301T100000Z");
    i_cal_component_set_dtstart(ev, start);
    // Start and end are the same moment, 10:00 UTC on 1 March 2025, which gives an event of no
    // length.
    i_cal_component_set_dtend(ev, start);
    gchar* uid = nullptr;
    if (!e_cal_client_create_object_sync(c, ev, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &e)) die("create event", e);
    g_free(uid);
    // Prints the calendar's UID, not the event's, which the caller chose; this tells it where the
    // event went.
    std::printf("%s\n", e_source_get_uid(cal));
  } else {
    die("bad command " + cmd);
  }
  return 0;
}
