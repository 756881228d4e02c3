#pragma once
// A real vault with its index and the desktop's task store in a private
// session, for tests of the Reminders runs. `ScriptedStore` stands in front
// of the bridge behind the runs' store interface: it counts the calls and can
// fail or hold up chosen ones. The store is emptied of reminders first, so a
// test sees only what it made.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reminders/reminders_bridge.hpp"
#include "support/eds_session.hpp"
#include "support/live_vault.hpp"

namespace nimbra::testing {

namespace rb = reminders_bridge;

class ScriptedStore final : public rb::Store {
 public:
  explicit ScriptedStore(std::shared_ptr<rb::Store> inner) : inner_(std::move(inner)) {}

  // Called before every call with its name ("lists", "fetch", "get",
  // "upsert", "remove", "set_block_id") and its argument (a list id, a
  // reminder id or, for an upsert, the title); an answer fails the call with
  // that message, and the store is not asked.
  using Script = std::function<std::optional<std::string>(std::string_view call, const std::string& arg)>;

  void script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  // The status reply in place of the store's, when set.
  void status_reply(std::optional<std::string> reply) {
    std::lock_guard lock(mu_);
    status_reply_ = std::move(reply);
  }
  void access_reply(std::optional<rb::BridgeResult<rb::AuthStatus>> reply) {
    std::lock_guard lock(mu_);
    access_reply_ = std::move(reply);
  }

  // Calls that write: upserts, removals and stamps.
  int writes() const { return writes_; }
  int calls(std::string_view name) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto& c : log_)
      if (c == name) ++n;
    return n;
  }

  std::string auth_status_reply() override {
    {
      std::lock_guard lock(mu_);
      if (status_reply_) return *status_reply_;
    }
    return inner_->auth_status_reply();
  }
  rb::BridgeResult<rb::AuthStatus> request_access() override {
    {
      std::lock_guard lock(mu_);
      log_.push_back("request_access");
      if (access_reply_) return *access_reply_;
    }
    return inner_->request_access();
  }
  rb::BridgeResult<std::vector<rb::ReminderList>> lists() override {
    if (auto e = before("lists", "")) return std::unexpected(*e);
    return inner_->lists();
  }
  rb::BridgeResult<std::vector<rb::BridgeReminder>> fetch(const std::string& list_id) override {
    if (auto e = before("fetch", list_id)) return std::unexpected(*e);
    return inner_->fetch(list_id);
  }
  rb::BridgeResult<rb::Lookup> get(const std::string& id) override {
    if (auto e = before("get", id)) return std::unexpected(*e);
    return inner_->get(id);
  }
  rb::BridgeResult<rb::UpsertResult> upsert(const reminders::ReminderSpec& spec, const rb::Seen& seen) override {
    if (auto e = before("upsert", spec.title)) return std::unexpected(*e);
    ++writes_;
    return inner_->upsert(spec, seen);
  }
  rb::BridgeResult<bool> remove(const std::string& id, const rb::BridgeReminder* seen) override {
    if (auto e = before("remove", id)) return std::unexpected(*e);
    ++writes_;
    return inner_->remove(id, seen);
  }
  rb::BridgeResult<void> set_block_id(const std::string& id, const std::string& block_id) override {
    if (auto e = before("set_block_id", id)) return std::unexpected(*e);
    ++writes_;
    return inner_->set_block_id(id, block_id);
  }
  int64_t change_token() override { return inner_->change_token(); }

 private:
  std::optional<std::string> before(std::string_view call, const std::string& arg) {
    Script s;
    {
      std::lock_guard lock(mu_);
      log_.emplace_back(call);
      s = script_;
    }
    return s ? s(call, arg) : std::nullopt;
  }

  std::shared_ptr<rb::Store> inner_;
  mutable std::mutex mu_;
  Script script_;
  std::optional<std::string> status_reply_;
  std::optional<rb::BridgeResult<rb::AuthStatus>> access_reply_;
  std::vector<std::string> log_;
  std::atomic<int> writes_{0};
};

struct RemindersWorld {
  // The session comes first: it points the XDG folders at its own, and the
  // vault then points the data folder at the test's.
  bool session = (EdsSession::get(), true);
  std::shared_ptr<rb::Store> module;
  std::shared_ptr<ScriptedStore> store;
  std::shared_ptr<rb::Store> previous;
  LiveVault v;
  std::filesystem::path root = v.root;

  // With `watch`, the vault runs the real file watcher.
  explicit RemindersWorld(bool watch = false) : v(watch) {
    module = std::make_shared<rb::ModuleStore>();
    if (rb::read_status(*module) != rb::AuthStatus::Full) throw std::runtime_error("the task store did not start");
    for (auto& r : items()) (void)module->remove(r.id, nullptr);
    store = std::make_shared<ScriptedStore>(module);
    previous = rb::replace_store(store);
  }
  ~RemindersWorld() { rb::replace_store(previous); }

  // Writes a note; its modification time moves on by a second at least, so
  // that the next scan sees the change even at the same size.
  void write(const std::string& rel, std::string_view text) {
    namespace fs = std::filesystem;
    const fs::path p = root / rel;
    std::error_code ec;
    const auto before = fs::last_write_time(p, ec);
    write_text(p, text);
    if (!ec) fs::last_write_time(p, std::max(fs::last_write_time(p), before + std::chrono::seconds(1)));
  }
  std::string read(const std::string& rel) { return read_text(root / rel); }
  void scan() { v.h.ok("scan_vault"); }

  // Every reminder of every list, as the bridge reports them.
  std::vector<rb::BridgeReminder> items() {
    std::vector<rb::BridgeReminder> out;
    auto lists = module->lists();
    if (!lists) throw std::runtime_error("lists: " + lists.error());
    for (auto& l : *lists) {
      auto got = module->fetch(l.id);
      if (!got) throw std::runtime_error("fetch: " + got.error());
      out.insert(out.end(), got->begin(), got->end());
    }
    return out;
  }
  std::vector<rb::BridgeReminder> items_with_marker() {
    auto all = items();
    std::erase_if(all, [](auto& r) { return !r.block_id; });
    return all;
  }
  std::optional<rb::BridgeReminder> item(const std::string& block_id) {
    for (auto& r : items())
      if (r.block_id == block_id) return r;
    return std::nullopt;
  }
  // The list's id once the bridge sees it.
  std::string list_id(const std::string& title) {
    std::string id;
    eventually([&] {
      auto lists = module->lists();
      if (!lists) return false;
      for (auto& l : *lists)
        if (l.title == title) id = l.id;
      return !id.empty();
    });
    if (id.empty()) throw std::runtime_error("no list " + title);
    return id;
  }
  // A list of the person's, once the bridge sees it.
  std::string person_list(const std::string& title) {
    auto lists = module->lists();
    if (!lists) throw std::runtime_error("lists: " + lists.error());
    for (auto& l : *lists)
      if (l.title == title) return l.id;
    Person::add_list(title);
    return list_id(title);
  }
  // An item of the person's with the marker of `block_id`; its reminder id.
  std::string person_item(const std::string& list_title, const std::string& summary, const std::string& block_id = {},
                          const std::string& more = {}) {
    const std::string list = person_list(list_title);
    const std::string marker = block_id.empty() ? "" : "DESCRIPTION:[nimbra-id:" + block_id + "]\r\n";
    return list + "/" + Person::add_item(list, summary, marker + more);
  }
};

// The UID part of a reminder id ("<list>/<item>").
inline std::string item_uid(const std::string& reminder_id) { return reminder_id.substr(reminder_id.find('/') + 1); }
inline std::string list_of(const std::string& reminder_id) { return reminder_id.substr(0, reminder_id.find('/')); }

}  // namespace nimbra::testing
