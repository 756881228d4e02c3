#pragma once
// The back end's side of the reminders bridge: typed records read from the
// bridge's reply texts, the message of a desired reminder written for it,
// and `Store`, the interface through which the Reminders runs reach the
// store. The process's store is the bridge module over the desktop's task
// store; a wrapper may stand in front of it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reminders/reminders.hpp"

namespace nimbra::reminders_bridge {

using reminders::ReminderSpec;

// A result of the bridge: the value or the error message.
template <class T>
using BridgeResult = std::expected<T, std::string>;

enum class AuthStatus { NotDetermined, Restricted, Denied, Full, WriteOnly, Unknown };

// The status word ("notDetermined", …, "unknown").
std::string_view status_word(AuthStatus s);
// The status whose word equals `text` exactly; any other text is Unknown.
AuthStatus from_bridge(std::string_view text);

struct ReminderList {
  std::string id;
  std::string title;
  bool operator==(const ReminderList&) const = default;
};

struct BridgeReminder {
  std::string id;
  std::string list;
  std::string title;
  bool completed = false;
  std::optional<std::string> due;
  std::optional<std::string> remind_on;
  uint8_t priority = 0;
  std::optional<std::string> block_id;
  // The reminder repeats (a rule of recurrence): the synchronisation leaves
  // it out, since ticking a task would end the whole series.
  bool repeats = false;
  bool operator==(const BridgeReminder&) const = default;
};

// What a lookup by id found: the reminder, or none when it was deleted. When
// its list is switched off, the lookup knows nothing of the item:
// `list_gone`, and no reminder. When the list was deleted from the store:
// `list_removed`, and no reminder.
struct Lookup {
  std::optional<BridgeReminder> reminder;
  bool list_gone = false;
  bool list_removed = false;
  bool operator==(const Lookup&) const = default;
};

struct UpsertResult {
  std::string id;
  bool created = false;
  // Nothing was written: the reminder the caller's read saw has changed in
  // the store since, or is gone from where it stood.
  bool stale = false;
  bool operator==(const UpsertResult&) const = default;
};

// What the caller's read of the store found under an upsert's block id. With
// `read`, the upsert writes over the reminder seen, only while it still
// stands as seen, or makes a new one when none was seen, without looking
// through the store; without, it looks the block id up in every list.
struct Seen {
  bool read = false;
  std::optional<BridgeReminder> reminder;
};

// Whether a bridge message tells that the store did not answer in time.
bool is_timeout(std::string_view message);

// The text itself, or the message of an error text (one that begins with
// exactly "ERROR:").
BridgeResult<std::string> ok_or_bridge_error(std::string reply);

// Readers of the reply texts (after `ok_or_bridge_error`); a fault gives
// "invalid bridge payload: {why}".
BridgeResult<std::vector<ReminderList>> read_lists(std::string_view text);
BridgeResult<std::vector<BridgeReminder>> read_reminders(std::string_view text);
// "null" (blanks around it allowed) is none.
BridgeResult<std::optional<BridgeReminder>> read_reminder(std::string_view text);
// A reminder or "null" as `read_reminder` reads them, or the words
// "listGone" and "listRemoved".
BridgeResult<Lookup> read_lookup(std::string_view text);
// The part of a reminder id that names the item itself, in whatever list it
// stands now: the module's ids are "<list>/<item>", and an item moved to
// another list keeps its own part. An id without "/" is whole.
std::string_view item_identity(std::string_view reminder_id);
BridgeResult<UpsertResult> read_upsert(std::string_view text);
// The record of a reminder as a read saw it, in the module's keys.
std::string seen_record(const BridgeReminder& r);
// The upsert message, compact: the wanted reminder's record, with what the read saw
// under "seen" (the reminder's record, or null) when the caller read the
// store.
std::string upsert_message(const ReminderSpec& spec, const Seen& seen);

class Store {
 public:
  virtual ~Store() = default;
  // The status reply as the module gives it, read with `from_bridge`.
  virtual std::string auth_status_reply() = 0;
  virtual BridgeResult<AuthStatus> request_access() = 0;
  virtual BridgeResult<std::vector<ReminderList>> lists() = 0;
  virtual BridgeResult<std::vector<BridgeReminder>> fetch(const std::string& list_id) = 0;
  virtual BridgeResult<Lookup> get(const std::string& reminder_id) = 0;
  virtual BridgeResult<UpsertResult> upsert(const ReminderSpec& spec, const Seen& seen) = 0;
  // Whether the reminder was removed: with `seen`, the reminder as the
  // caller's read saw it, it is removed only while it still stands so.
  virtual BridgeResult<bool> remove(const std::string& reminder_id, const BridgeReminder* seen) = 0;
  virtual BridgeResult<void> set_block_id(const std::string& reminder_id, const std::string& block_id) = 0;
  virtual int64_t change_token() = 0;
};

// The bridge module's C functions.
class ModuleStore final : public Store {
 public:
  std::string auth_status_reply() override;
  BridgeResult<AuthStatus> request_access() override;
  BridgeResult<std::vector<ReminderList>> lists() override;
  BridgeResult<std::vector<BridgeReminder>> fetch(const std::string& list_id) override;
  BridgeResult<Lookup> get(const std::string& reminder_id) override;
  BridgeResult<UpsertResult> upsert(const ReminderSpec& spec, const Seen& seen) override;
  BridgeResult<bool> remove(const std::string& reminder_id, const BridgeReminder* seen) override;
  BridgeResult<void> set_block_id(const std::string& reminder_id, const std::string& block_id) override;
  int64_t change_token() override;
};

// The process's store.
std::shared_ptr<Store> store();
// Puts `next` in front; returns the store it replaces.
std::shared_ptr<Store> replace_store(std::shared_ptr<Store> next);

// The status read without asking: the store's reply through `from_bridge`.
AuthStatus read_status(Store& s);

}  // namespace nimbra::reminders_bridge
