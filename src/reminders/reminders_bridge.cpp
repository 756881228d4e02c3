/*
 * Carries typed requests to the C bridge module and reads its text replies back into typed
 * results. A reply is copied and freed at once, then split into error message or text, and only a
 * good text reaches the JSON reader for its kind. Failures travel as values: a bridge error keeps
 * its own message, a malformed reply becomes an invalid payload message, and a record that cannot
 * be serialized is caught before the module is called. The process-wide store sits behind a mutex
 * and can be swapped while callers still hold the earlier one.
 */
#include "reminders/reminders_bridge.hpp"

#include <mutex>

#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "nimbra_reminders.h"

namespace nimbra::reminders_bridge {
namespace {

using nb_core::strict_json::Fields;
using nb_core::strict_json::Json;

constexpr std::string_view kErrorPrefix = "ERROR:";

// Takes over the module's buffer: the text is copied before the buffer is released, so no caller
// sees the raw pointer again. A null reply reads as an empty string.
std::string take(char* reply) {
  std::string s = reply ? reply : "";
  nimbra_reminders_free(reply);
  return s;
}

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid bridge payload: " + std::string(why));
}

// Unwraps a field read, leaving the enclosing reader on a fault.
#define NB_FIELD(var, expr)                      \
  auto var##_r = (expr);                         \
  if (!var##_r) return invalid(var##_r.error()); \
  auto var = std::move(*var##_r)

BridgeResult<ReminderList> list_of(const Json& j) {
  if (!j.is_object()) return invalid("a list is not an object");
  Fields f(j);
  NB_FIELD(id, f.text("id"));
  NB_FIELD(title, f.text("title"));
  return ReminderList{std::move(id), std::move(title)};
}

BridgeResult<BridgeReminder> reminder_of(const Json& j) {
  if (!j.is_object()) return invalid("a reminder is not an object");
  Fields f(j);
  NB_FIELD(id, f.text("id"));
  NB_FIELD(list, f.text("list"));
  NB_FIELD(title, f.text("title"));
  NB_FIELD(completed, f.boolean("completed"));
  NB_FIELD(due, f.optional_text("due"));
  NB_FIELD(remind_on, f.optional_text("remindOn"));
  NB_FIELD(priority, f.small_int("priority", 0));
  NB_FIELD(block_id, f.optional_text("blockId"));
  bool repeats = false;
  // The key may be missing, which means not repeating; when present it must be a boolean or the
  // whole reminder is refused.
  if (f.has("repeats")) {
    NB_FIELD(r, f.boolean("repeats"));
    repeats = r;
  }
  return BridgeReminder{std::move(id),        std::move(list), std::move(title),    completed, std::move(due),
                        std::move(remind_on), priority,        std::move(block_id), repeats};
}

// All or nothing: the first item that `one` refuses ends the read with its error, so a caller
// never gets a partial list that looks complete.
template <class T, class F>
BridgeResult<std::vector<T>> array_of(std::string_view text, F&& one) {
  auto j = nb_core::strict_json::parse_strict(text);
  if (!j) return invalid(j.error());
  if (!j->is_array()) return invalid("the reply is not an array");
  std::vector<T> out;
  out.reserve(j->size());
  for (const auto& item : *j) {
    auto v = one(item);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// The reply is owned and freed here, whether it turns out to be an error or not.
BridgeResult<std::string> call(char* reply) { return ok_or_bridge_error(take(reply)); }

// `read(text)` of a reply that is no error text.
template <class F>
auto then(BridgeResult<std::string> reply, F&& read) -> decltype(read(*reply)) {
  // An error passes through unread, so `read` never has to tell error texts from payloads.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read(*reply);
}

// For calls whose only news is that they did not fail; the reply text is ignored.
BridgeResult<void> success(const std::string&) { return {}; }

// Guards the pointer in `current()`, not the calls made on the store itself.
std::mutex store_mu;
std::shared_ptr<Store>& current() {
  // Built on first use, so no other static's initialisation order matters.
  static std::shared_ptr<Store> s = std::make_shared<ModuleStore>();
  return s;
}

}  // namespace

std::string_view status_word(AuthStatus s) {
  switch (s) {
    case AuthStatus::NotDetermined:
      return "notDetermined";
    case AuthStatus::Restricted:
      return "restricted";
    case AuthStatus::Denied:
      return "denied";
    case AuthStatus::Full:
      return "full";
    case AuthStatus::WriteOnly:
      return "writeOnly";
    case AuthStatus::Unknown:
      break;
  }
  return "unknown";
}

// "unknown" needs no entry in the list, since whatever matches none of the words ends as Unknown
// anyway.
AuthStatus from_bridge(std::string_view text) {
  for (auto s :
       {AuthStatus::NotDetermined, AuthStatus::Restricted, AuthStatus::Denied, AuthStatus::Full, AuthStatus::WriteOnly})
    if (text == status_word(s)) return s;
  return AuthStatus::Unknown;
}

// Recognised by the wording alone, at the very start, so the error prefix must already be stripped
// and the phrase has to match the text the module sends.
bool is_timeout(std::string_view message) { return message.starts_with("the task store did not answer within"); }

BridgeResult<std::string> ok_or_bridge_error(std::string reply) {
  // Only the prefix is cut: "ERROR:no access" gives "no access", while a blank after the colon
  // would stay in the message.
  if (reply.starts_with(kErrorPrefix)) return std::unexpected(reply.substr(kErrorPrefix.size()));
  return reply;
}

BridgeResult<std::vector<ReminderList>> read_lists(std::string_view text) {
  return array_of<ReminderList>(text, list_of);
}

BridgeResult<std::vector<BridgeReminder>> read_reminders(std::string_view text) {
  return array_of<BridgeReminder>(text, reminder_of);
}

BridgeResult<std::optional<BridgeReminder>> read_reminder(std::string_view text) {
  // Handled before the parse because `reminder_of` refuses anything that is not an object, null
  // included.
  if (nb_core::unicode::trim_white(text) == "null") return std::optional<BridgeReminder>();
  auto j = nb_core::strict_json::parse_strict(text);
  if (!j) return invalid(j.error());
  auto r = reminder_of(*j);
  if (!r) return std::unexpected(r.error());
  return std::optional<BridgeReminder>(std::move(*r));
}

BridgeResult<Lookup> read_lookup(std::string_view text) {
  const auto word = nb_core::unicode::trim_white(text);
  // These bare words are not JSON, so they must be picked out before `read_reminder` parses the
  // text.
  if (word == "listGone") return Lookup{.list_gone = true};
  if (word == "listRemoved") return Lookup{.list_removed = true};
  auto r = read_reminder(text);
  if (!r) return std::unexpected(r.error());
  return Lookup{.reminder = std::move(*r)};
}

std::string_view item_identity(std::string_view id) {
  // Cut at the first slash: "A/B" gives "B", and "A/B/C" gives "B/C".
  const auto slash = id.find('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

BridgeResult<UpsertResult> read_upsert(std::string_view text) {
  auto j = nb_core::strict_json::parse_strict(text);
  if (!j) return invalid(j.error());
  if (!j->is_object()) return invalid("the reply is not an object");
  Fields f(*j);
  NB_FIELD(id, f.text("id"));
  NB_FIELD(created, f.boolean("created"));
  bool stale = false;
  // A reply without this key counts as written.
  if (f.has("stale")) {
    NB_FIELD(s, f.boolean("stale"));
    stale = s;
  }
  return UpsertResult{std::move(id), created, stale};
}

namespace {
// With this handler dump throws on invalid UTF-8 instead of replacing or dropping bytes, so
// callers of the functions that write records must be ready for an exception.
constexpr auto kStrict = nlohmann::ordered_json::error_handler_t::strict;
// The keys keep this order, as the JSON type is the ordered one. `repeats` is not part of the
// record.
nlohmann::ordered_json record_of(const BridgeReminder& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  return nlohmann::ordered_json{{"id", r.id},
                                {"list", r.list},
                                {"title", r.title},
                                {"due", opt(r.due)},
                                {"remindOn", opt(r.remind_on)},
                                {"priority", r.priority},
                                {"completed", r.completed},
                                {"blockId", opt(r.block_id)}};
}
}  // namespace

std::string seen_record(const BridgeReminder& r) { return record_of(r).dump(-1, ' ', false, kStrict); }

std::string upsert_message(const ReminderSpec& spec, const Seen& seen) {
  auto j = reminders::spec_json(spec);
  // Three cases for the receiver: no "seen" key when the store was not read, null when it was read
  // and nothing found, and a record when a reminder was found.
  if (seen.read) j["seen"] = seen.reminder ? record_of(*seen.reminder) : nullptr;
  return j.dump(-1, ' ', false, kStrict);
}

#undef NB_FIELD

// The raw reply, with any error prefix still on it.
std::string ModuleStore::auth_status_reply() { return take(nimbra_reminders_auth_status()); }

BridgeResult<AuthStatus> ModuleStore::request_access() {
  // A word that is not recognised is no failure here; it comes back as the value Unknown.
  return then(call(nimbra_reminders_request_access()),
              [](const std::string& t) -> BridgeResult<AuthStatus> { return from_bridge(t); });
}

BridgeResult<std::vector<ReminderList>> ModuleStore::lists() {
  return then(call(nimbra_reminders_lists()), [](const std::string& t) { return read_lists(t); });
}

BridgeResult<std::vector<BridgeReminder>> ModuleStore::fetch(const std::string& list_id) {
  return then(call(nimbra_reminders_fetch(list_id.c_str())), [](const std::string& t) { return read_reminders(t); });
}

BridgeResult<Lookup> ModuleStore::get(const std::string& reminder_id) {
  return then(call(nimbra_reminders_get(reminder_id.c_str())), [](const std::string& t) { return read_lookup(t); });
}

BridgeResult<UpsertResult> ModuleStore::upsert(const ReminderSpec& spec, const Seen& seen) {
  std::string message;
  // Turns the exception of a strict dump into an error result, so nothing is sent to the module.
  try {
    message = upsert_message(spec, seen);
  } catch (const std::exception& e) { return std::unexpected("spec serialization failed: " + std::string(e.what())); }
  return then(call(nimbra_reminders_upsert(message.c_str())), [](const std::string& t) { return read_upsert(t); });
}

BridgeResult<bool> ModuleStore::remove(const std::string& reminder_id, const BridgeReminder* seen) {
  // Declared outside the try block because the module call below reads its buffer through c_str.
  std::string record;
  try {
    if (seen) record = seen_record(*seen);
  } catch (const std::exception& e) { return std::unexpected("record serialization failed: " + std::string(e.what())); }
  // Error replies have been split off by now, so every text except exactly "stale" counts as
  // removed. Without `seen` the module gets a null record.
  return then(call(nimbra_reminders_delete(reminder_id.c_str(), seen ? record.c_str() : nullptr)),
              [](const std::string& t) -> BridgeResult<bool> { return t != "stale"; });
}

BridgeResult<void> ModuleStore::set_block_id(const std::string& reminder_id, const std::string& block_id) {
  return then(call(nimbra_reminders_set_block_id(reminder_id.c_str(), block_id.c_str())), success);
}

int64_t ModuleStore::change_token() { return nimbra_reminders_change_token(); }

// Returns a shared owner, so a caller can go on using its store after another thread has replaced
// it; the lock is held only for the copy.
std::shared_ptr<Store> store() {
  std::lock_guard lock(store_mu);
  return current();
}

std::shared_ptr<Store> replace_store(std::shared_ptr<Store> next) {
  std::lock_guard lock(store_mu);
  // After the swap `next` holds the earlier store, which goes back to the caller to wrap or to
  // restore later.
  std::swap(current(), next);
  return next;
}

// An error reply matches no status word, so a failed query reads as Unknown.
AuthStatus read_status(Store& s) { return from_bridge(s.auth_status_reply()); }

}  // namespace nimbra::reminders_bridge
