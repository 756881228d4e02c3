// The C entry points of the reminders bridge over the desktop's task store.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eds_store.hpp"
#include "nb_core/strict_json.hpp"
#include "nimbra_reminders.h"
#include "notes_marker.hpp"
#include "vtodo.hpp"

namespace nimbra::reminders_eds {
namespace {

using json = nlohmann::json;

constexpr const char* kLocalParent = "local-stub";
// How long a new list may take to appear in the registry.
constexpr unsigned kNewListWaitSeconds = 30;

std::string error_text(std::string_view message) { return "ERROR:" + std::string(message); }

char* reply(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string encode(const json& j) {
  try {
    return j.dump();
  } catch (const json::exception&) { return error_text("failed to encode JSON payload"); }
}

// "<list UID>/<item UID>".
std::string reminder_id(const std::string& list_uid, const std::string& uid) { return list_uid + "/" + uid; }

struct SplitId {
  std::string list_uid;
  std::string uid;
};
std::optional<SplitId> split_id(std::string_view id) {
  const auto slash = id.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == id.size()) return std::nullopt;
  return SplitId{std::string(id.substr(0, slash)), std::string(id.substr(slash + 1))};
}

ZoneLookup zones_of(ECalClient* client) {
  return [client](const char* tzid) -> ICalTimezone* {
    ICalTimezone* zone = nullptr;
    if (client && e_cal_client_get_timezone_sync(client, tzid, &zone, nullptr, nullptr) && zone) return zone;
    if (ICalTimezone* z = i_cal_timezone_get_builtin_timezone_from_tzid(tzid)) return z;
    return i_cal_timezone_get_builtin_timezone(tzid);
  };
}

// One VTODO of a list, with what the caller needs to write it back.
struct Item {
  TaskList list;
  Ref<ICalComponent> todo;
  std::string uid;
};

// Every VTODO of the list that is no detached instance, in the store's order,
// each handed to `visit` with the list's client (for its zones).
Outcome<void> each_todo(Session& s, const TaskList& list,
                        const std::function<void(ECalClient*, const Ref<ICalComponent>&)>& visit) {
  return s.with_client(list, [&](ECalClient* c, GError** e) {
    GSList* comps = nullptr;
    if (!e_cal_client_get_object_list_sync(c, "#t", &comps, nullptr, e)) return false;
    for (GSList* l = comps; l; l = l->next) {
      auto comp = Ref<ICalComponent>::share(static_cast<ICalComponent*>(l->data));
      if (i_cal_component_isa(comp.get()) != I_CAL_VTODO_COMPONENT) continue;
      if (Ref<ICalProperty> rid(i_cal_component_get_first_property(comp.get(), I_CAL_RECURRENCEID_PROPERTY)); rid)
        continue;
      visit(c, comp);
    }
    g_slist_free_full(comps, g_object_unref);
    return true;
  });
}

// The item an id names: none when its list or item is unknown (or is an
// event), with `vanished_list` set to the list's last title when the list is
// no longer among the enabled task lists, and `removed` when the registry
// knows it no more; an error when the store fails.
Outcome<std::optional<Item>> find_item(Session& s, std::string_view id, std::string* vanished_list = nullptr,
                                       bool* removed = nullptr) {
  auto parts = split_id(id);
  if (!parts) return std::optional<Item>();
  auto list = s.task_list(parts->list_uid);
  if (!list) {
    if (vanished_list && !s.other_source(parts->list_uid)) *vanished_list = s.title_of(parts->list_uid);
    if (removed) *removed = s.removed_source(parts->list_uid);
    return std::optional<Item>();
  }
  Ref<ICalComponent> todo;
  bool missing = false;
  auto r = s.with_client(*list, [&](ECalClient* c, GError** e) {
    ICalComponent* comp = nullptr;
    if (!e_cal_client_get_object_sync(c, parts->uid.c_str(), nullptr, &comp, nullptr, e)) {
      if (g_error_matches(*e, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
        missing = true;
        g_clear_error(e);
        return true;
      }
      return false;
    }
    Ref<ICalComponent> owned(comp);
    todo = master_todo(owned.get());
    return true;
  });
  if (!r) return std::unexpected(r.error());
  if (missing || !todo) return std::optional<Item>();
  return std::optional<Item>(Item{*list, todo, parts->uid});
}

// The reply of an item lookup that found nothing for a write.
std::string unknown_item(const std::string& vanished_list) {
  if (!vanished_list.empty()) return error_text("list '" + vanished_list + "' no longer exists");
  return error_text("unknown reminder id");
}

Outcome<void> ensure_writable(Session& s, const TaskList& list) {
  auto ro = s.read_only(list);
  if (!ro) return std::unexpected(ro.error());
  if (*ro) return std::unexpected("list '" + list.title + "' is read-only");
  return {};
}

Outcome<void> modify(Session& s, const Item& item) {
  if (auto w = ensure_writable(s, item.list); !w) return w;
  return s.with_client(item.list, [&](ECalClient* c, GError** e) {
    return e_cal_client_modify_object_sync(c, item.todo.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                           e);
  });
}

// ---- the desired reminder of an upsert ----

struct Spec {
  std::string list;
  std::string title;
  std::optional<std::string> due, remind_on, block_id;
  int priority = 0;
  bool completed = false;
  // Whether the caller read the store for this upsert, and the record of
  // the reminder it saw there under the block id.
  bool read = false;
  std::optional<json> seen;
};

std::optional<Spec> read_spec(const char* text) {
  auto parsed = nb_core::strict_json::parse_as<json>(text ? text : "", {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  Spec spec;
  auto text_of = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto optional_text = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_of("list", spec.list) || !text_of("title", spec.title)) return std::nullopt;
  if (!optional_text("due", spec.due) || !optional_text("remindOn", spec.remind_on) ||
      !optional_text("blockId", spec.block_id))
    return std::nullopt;
  auto prio = j.find("priority");
  if (prio == j.end() || !prio->is_number_integer()) return std::nullopt;
  const auto p = prio->get<int64_t>();
  if (p < 0 || p > 255) return std::nullopt;
  spec.priority = static_cast<int>(p);
  auto done = j.find("completed");
  if (done == j.end() || !done->is_boolean()) return std::nullopt;
  spec.completed = done->get<bool>();
  if (auto seen = j.find("seen"); seen != j.end()) {
    spec.read = true;
    if (seen->is_object()) {
      auto id = seen->find("id");
      if (id == seen->end() || !id->is_string()) return std::nullopt;
      spec.seen = *seen;
    } else if (!seen->is_null()) {
      return std::nullopt;
    }
  }
  return spec;
}

// Whether the item still holds what the caller's read saw of it.
bool stands_as_seen(Session& s, const Item& item, const json& seen) {
  json now;
  (void)s.with_client(item.list, [&](ECalClient* c, GError**) {
    now = reminder_payload(item.todo.get(), "", item.list.title, zones_of(c));
    return true;
  });
  for (const char* key : {"list", "title", "due", "remindOn", "priority", "completed", "blockId"})
    if (now.value(key, json()) != seen.value(key, json())) return false;
  return true;
}

std::optional<std::array<int, 3>> day_of(const std::optional<std::string>& text) {
  return text ? ymd(*text) : std::nullopt;
}

// A new task list titled `title`, beside the default list: in its account
// when that account creates lists on its server, else on this computer.
Outcome<TaskList> create_list(Session& s, const std::string& title) {
  auto reg = s.registry();
  if (!reg) return std::unexpected(reg.error());
  GErr err;
  Ref<ESource> scratch(e_source_new(nullptr, nullptr, err.out()));
  if (!scratch) return std::unexpected(err.message());
  e_source_set_display_name(scratch.get(), title.c_str());
  auto* ext = E_SOURCE_BACKEND(e_source_get_extension(scratch.get(), E_SOURCE_EXTENSION_TASK_LIST));

  bool created = false;
  if (auto def = s.default_task_list()) {
    const char* parent_uid = e_source_get_parent(def->source.get());
    Ref<ESource> parent(parent_uid ? e_source_registry_ref_source(*reg, parent_uid) : nullptr);
    if (parent && std::strcmp(parent_uid, kLocalParent) != 0 && e_source_get_remote_creatable(parent.get())) {
      auto* def_ext = E_SOURCE_BACKEND(e_source_get_extension(def->source.get(), E_SOURCE_EXTENSION_TASK_LIST));
      e_source_backend_set_backend_name(ext, e_source_backend_get_backend_name(def_ext));
      created = e_source_remote_create_sync(parent.get(), scratch.get(), nullptr, err.out());
    }
  }
  if (!created) {
    e_source_set_parent(scratch.get(), kLocalParent);
    e_source_backend_set_backend_name(ext, "local");
    if (!e_source_registry_commit_source_sync(*reg, scratch.get(), nullptr, err.out()))
      return std::unexpected(err.message());
  }
  std::optional<TaskList> list;
  const std::string uid = e_source_get_uid(scratch.get());
  s.iterate_until([&] { return (list = s.task_list(uid)).has_value(); }, kNewListWaitSeconds);
  if (!list) return std::unexpected("the new list did not appear");
  // The calendar factory hears of the new list a moment after the registry
  // does; until then a connection to it fails ("No such source").
  auto reachable = s.read_only(*list);
  for (int tries = 0; !reachable && tries < 100; ++tries) {
    g_usleep(100 * 1000);
    reachable = s.read_only(*list);
  }
  if (!reachable) return std::unexpected(reachable.error());
  return *list;
}

std::string upsert(Session& s, const char* spec_json) {
  auto spec = read_spec(spec_json);
  if (!spec) return error_text("invalid ReminderSpec JSON");
  auto lists = s.task_lists();
  if (!lists) return error_text(lists.error());

  std::optional<TaskList> target;
  for (auto& l : *lists)
    if (same_text(l.title, spec->list)) {
      target = l;
      break;
    }
  if (!target) {
    auto made = create_list(s, spec->list);
    if (!made) return error_text("could not find or create list '" + spec->list + "'");
    target = *made;
  }

  std::optional<Item> found;
  if (spec->seen) {
    // Written only over the item as the caller saw it: an edit made in the
    // store since then is no older state to overwrite.
    const std::string id = (*spec->seen)["id"].get<std::string>();
    auto item = find_item(s, id);
    if (!item) return error_text("fetching reminders failed: " + item.error());
    if (!*item || !stands_as_seen(s, **item, *spec->seen))
      return encode(json{{"created", false}, {"id", id}, {"stale", true}});
    found = std::move(**item);
  } else if (spec->block_id && !spec->read) {
    for (auto& l : *lists) {
      auto r = each_todo(s, l, [&](ECalClient*, const Ref<ICalComponent>& todo) {
        if (found) return;
        auto notes = notes_of(todo.get());
        auto bid = notes ? read_block_id(*notes) : std::nullopt;
        if (bid && same_text(*bid, *spec->block_id))
          found = Item{l, Ref<ICalComponent>(i_cal_component_clone(todo.get())), i_cal_component_get_uid(todo.get())};
      });
      if (!r) return error_text("fetching reminders failed: " + r.error());
      if (found) break;
    }
  }

  Ref<ICalComponent> todo = found ? found->todo : Ref<ICalComponent>(i_cal_component_new_vtodo());
  ICalComponent* t = todo.get();
  set_title(t, spec->title);
  // The dates are compared with what the item holds, in the zones of its list.
  ZoneLookup zones = zones_of(nullptr);
  if (found)
    (void)s.with_client(found->list, [&](ECalClient* c, GError**) {
      zones = zones_of(c);
      return true;
    });
  set_due(t, day_of(spec->due), zones);
  set_priority(t, spec->priority);
  if (!found || is_completed(t) != spec->completed) set_completed(t, spec->completed);
  set_alarm(t, day_of(spec->remind_on), zones);
  set_notes(t, notes_ensuring_marker(notes_of(t).value_or(""), spec->block_id));

  if (auto w = ensure_writable(s, *target); !w) return error_text(w.error());
  const bool moving = found && found->list.uid != target->uid;
  if (moving)
    if (auto w = ensure_writable(s, found->list); !w) return error_text(w.error());

  std::string uid = found ? found->uid : std::string();
  Outcome<void> saved;
  if (found && !moving) {
    saved = modify(s, *found);
  } else {
    saved = s.with_client(*target, [&](ECalClient* c, GError** e) {
      gchar* new_uid = nullptr;
      if (!e_cal_client_create_object_sync(c, t, E_CAL_OPERATION_FLAG_NONE, &new_uid, nullptr, e)) return false;
      if (new_uid) uid = new_uid;
      g_free(new_uid);
      return true;
    });
    // The copy in the new list stands before the old one goes, so a failure
    // never leaves nothing. An old list that refuses the removal (read-only on
    // its server) keeps its item and the copy goes again: otherwise every run
    // would find the old item and copy it once more.
    if (saved && moving) {
      auto remove = [](const std::string& item) {
        return [&item](ECalClient* c, GError** e) {
          return e_cal_client_remove_object_sync(c, item.c_str(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                 nullptr, e);
        };
      };
      saved = s.with_client(found->list, remove(found->uid));
      if (!saved && !uid.empty()) (void)s.with_client(*target, remove(uid));
    }
  }
  if (!saved) return error_text(saved.error());
  return encode(json{{"created", !found}, {"id", reminder_id(target->uid, uid)}});
}

// Runs `write` on the item an id names, answering "OK" or an error.
std::string write_item(Session& s, const char* id, const std::function<Outcome<void>(Item&)>& write) {
  std::string vanished;
  auto item = find_item(s, id ? id : "", &vanished);
  if (!item) return error_text(item.error());
  if (!*item) return unknown_item(vanished);
  auto r = write(**item);
  return r ? "OK" : error_text(r.error());
}

std::string change_token_text(Session& s) {
  auto lists = s.task_lists();
  std::map<std::string, std::string> now;
  if (lists)
    for (auto& l : *lists)
      if (auto rev = s.revision(l)) now[l.uid] = *rev;
  if (!s.counting) {
    s.counting = true;
  } else {
    for (auto& [uid, rev] : now)
      if (auto it = s.revisions.find(uid); it == s.revisions.end() || it->second != rev) ++s.changes;
    for (auto& [uid, rev] : s.revisions)
      if (!now.contains(uid)) ++s.changes;
  }
  s.revisions = std::move(now);
  return std::to_string(s.changes);
}

}  // namespace
}  // namespace nimbra::reminders_eds

using namespace nimbra::reminders_eds;

extern "C" {

char* nimbra_reminders_auth_status(void) {
  // Asked beside the store thread, so that it answers while a run waits there.
  auto served = store_served();
  return reply(served && *served ? "full" : "restricted");
}

char* nimbra_reminders_request_access(void) {
  return reply(on_store_thread([](Session& s) -> std::string {
    auto reg = s.present_registry();
    return reg ? "full" : error_text(reg.error());
  }));
}

char* nimbra_reminders_lists(void) {
  return reply(on_store_thread([](Session& s) -> std::string {
    auto lists = s.task_lists();
    if (!lists) return error_text(lists.error());
    json out = json::array();
    for (auto& l : *lists) out.push_back(json{{"id", l.uid}, {"title", l.title}});
    return encode(out);
  }));
}

char* nimbra_reminders_fetch(const char* list_id) {
  const std::string id = list_id ? list_id : "";
  return reply(on_store_thread([id](Session& s) -> std::string {
    auto list = s.task_list(id);
    if (!list) return error_text("unknown list id");
    json out = json::array();
    auto r = each_todo(s, *list, [&](ECalClient* c, const Ref<ICalComponent>& todo) {
      out.push_back(reminder_payload(todo.get(), reminder_id(list->uid, i_cal_component_get_uid(todo.get())),
                                     list->title, zones_of(c)));
    });
    if (!r) return error_text("fetching reminders failed: " + r.error());
    return encode(out);
  }));
}

char* nimbra_reminders_get(const char* reminder_id_text) {
  const std::string id = reminder_id_text ? reminder_id_text : "";
  return reply(on_store_thread([id](Session& s) -> std::string {
    std::string vanished;
    bool removed = false;
    auto item = find_item(s, id, &vanished, &removed);
    if (!item) return error_text(item.error());
    // A list switched off says nothing of its items; a deleted one took them.
    if (!*item) return vanished.empty() ? "null" : removed ? "listRemoved" : "listGone";
    json payload;
    auto r = s.with_client((*item)->list, [&](ECalClient* c, GError**) {
      payload = reminder_payload((*item)->todo.get(), id, (*item)->list.title, zones_of(c));
      return true;
    });
    if (!r) return error_text(r.error());
    return encode(payload);
  }));
}

char* nimbra_reminders_upsert(const char* spec_json) {
  const std::string spec = spec_json ? spec_json : "";
  return reply(on_store_thread([spec](Session& s) { return upsert(s, spec.c_str()); }));
}

char* nimbra_reminders_delete(const char* reminder_id_text, const char* seen_json) {
  const std::string id = reminder_id_text ? reminder_id_text : "";
  std::optional<json> seen;
  if (seen_json) {
    auto parsed = nb_core::strict_json::parse_as<json>(seen_json, {.refuse_repeats = false});
    if (!parsed || !parsed->is_object()) return reply(error_text("invalid seen record"));
    seen = std::move(*parsed);
  }
  return reply(on_store_thread([id, seen](Session& s) {
    bool stale = false;
    std::string done = write_item(s, id.c_str(), [&](Item& item) -> Outcome<void> {
      if (seen && !stands_as_seen(s, item, *seen)) {
        stale = true;
        return {};
      }
      if (auto w = ensure_writable(s, item.list); !w) return w;
      return s.with_client(item.list, [&](ECalClient* c, GError** e) {
        return e_cal_client_remove_object_sync(c, item.uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                               E_CAL_OPERATION_FLAG_NONE, nullptr, e);
      });
    });
    return stale ? std::string("stale") : done;
  }));
}

char* nimbra_reminders_set_block_id(const char* reminder_id_text, const char* block_id) {
  const std::string id = reminder_id_text ? reminder_id_text : "";
  const std::string bid = block_id ? block_id : "";
  return reply(on_store_thread([id, bid](Session& s) {
    return write_item(s, id.c_str(), [&](Item& item) -> Outcome<void> {
      set_notes(item.todo.get(), notes_ensuring_marker(notes_of(item.todo.get()).value_or(""), bid));
      return modify(s, item);
    });
  }));
}

char* nimbra_reminders_complete(const char* reminder_id_text, bool completed) {
  const std::string id = reminder_id_text ? reminder_id_text : "";
  return reply(on_store_thread([id, completed](Session& s) {
    return write_item(s, id.c_str(), [&](Item& item) -> Outcome<void> {
      if (is_completed(item.todo.get()) == completed) return {};
      set_completed(item.todo.get(), completed);
      return modify(s, item);
    });
  }));
}

int64_t nimbra_reminders_change_token(void) {
  // A store that does not answer has not changed as far as anyone can tell.
  static std::atomic<int64_t> last{0};
  const std::string text = on_store_thread([](Session& s) { return change_token_text(s); });
  if (text.starts_with("ERROR:")) return last;
  return last = std::stoll(text);
}

void nimbra_reminders_set_timeout_ms(int64_t ms) { set_call_limit(std::chrono::milliseconds(ms)); }

void nimbra_reminders_free(char* text) { std::free(text); }

}  // extern "C"
