#include "eds_store.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace nimbra::reminders_eds {
namespace {

// How long a first connect waits for a list's backend to come online.
constexpr guint32 kConnectWaitSeconds = 15;
// How long after its connect a client may read as read-only while its backend
// finishes opening the list, how long one check waits for it to turn writable
// and how often the wait looks again.
constexpr std::chrono::seconds kSettleWindow{15};
constexpr guint kSettlePollMs = 100;
constexpr long kSettleWaitSeconds = 3;

class StoreThread {
 public:
  StoreThread() : ctx_(g_main_context_new()) {
    std::thread([this] { loop(); }).detach();
  }

  std::string run(std::function<std::string(Session&)> job, std::chrono::milliseconds limit) {
    // The job owns what it needs: a caller that stopped waiting leaves it
    // behind, and it is dropped unless it has already started.
    struct Pending {
      std::function<std::string(Session&)> job;
      std::promise<std::string> done;
      std::atomic<bool> abandoned{false};
    };
    auto pending = std::make_shared<Pending>();
    pending->job = std::move(job);
    auto fut = pending->done.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(
          [this, pending] { pending->done.set_value(pending->abandoned ? std::string() : pending->job(session_)); });
    }
    g_main_context_wakeup(ctx_);
    if (fut.wait_for(limit) == std::future_status::timeout) {
      pending->abandoned = true;
      return "ERROR:" + std::string(kTimedOut) + " " + fmt::format("{:g} s", limit.count() / 1000.0);
    }
    return fut.get();
  }

 private:
  void loop() {
    g_main_context_push_thread_default(ctx_);
    for (;;) {
      for (;;) {
        std::function<void()> job;
        {
          std::lock_guard lock(mu_);
          if (jobs_.empty()) break;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Signals that arrived while the thread slept are seen first.
        while (g_main_context_iteration(ctx_, FALSE)) {}
        job();
      }
      g_main_context_iteration(ctx_, TRUE);
    }
  }

  GMainContext* ctx_;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  Session session_;
};

// The bus name of the source registry's service.
constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
constexpr int kBusCallTimeoutMs = 10000;

// A reply of the bus daemon itself.
using Reply = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

Outcome<Reply> ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  GErr err;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                            G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, err.out());
  if (!r) return std::unexpected(std::string(method) + " failed: " + err.message());
  return Reply(r, g_variant_unref);
}

// Whether `name` has an owner on the bus or is started there by activation.
Outcome<bool> name_served(GDBusConnection* bus, const char* name) {
  auto owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (!owned) return std::unexpected(owned.error());
  gboolean has_owner = FALSE;
  g_variant_get(owned->get(), "(b)", &has_owner);
  if (has_owner) return true;
  auto names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!names) return std::unexpected(names.error());
  Reply list(g_variant_get_child_value(names->get(), 0), g_variant_unref);
  for (gsize i = 0, n = g_variant_n_children(list.get()); i < n; ++i) {
    const char* each = nullptr;
    g_variant_get_child(list.get(), i, "&s", &each);
    if (each && std::strcmp(each, name) == 0) return true;
  }
  return false;
}

// Whether the list itself is marked read-only, so that no backend will ever
// accept writes to it.
bool declared_read_only(ESource* s) {
  if (!e_source_has_extension(s, E_SOURCE_EXTENSION_LOCAL_BACKEND)) return false;
  return !e_source_local_get_writable(E_SOURCE_LOCAL(e_source_get_extension(s, E_SOURCE_EXTENSION_LOCAL_BACKEND)));
}

// A failure of the connection to the factory rather than of the request.
bool is_transport_error(const GError* e) {
  return e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
               (e->domain == E_CLIENT_ERROR && e->code == E_CLIENT_ERROR_DBUS_ERROR));
}

std::atomic<int64_t> call_limit_ms{60000};

}  // namespace

std::string on_store_thread(std::function<std::string(Session&)> job) {
  // Never destroyed: the thread serves the process to its end.
  static auto* thread = new StoreThread();
  return thread->run(std::move(job), std::chrono::milliseconds(call_limit_ms.load()));
}

void set_call_limit(std::chrono::milliseconds limit) { call_limit_ms = std::max<int64_t>(1, limit.count()); }

Outcome<bool> store_served() {
  GErr err;
  Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return std::unexpected("the task store cannot be reached: " + err.message());
  return name_served(bus.get(), kRegistryName);
}

bool Session::iterate_until(const std::function<bool()>& done, unsigned limit_seconds) {
  GMainContext* ctx = g_main_context_get_thread_default();
  bool expired = false;
  GSource* timer = nullptr;
  if (limit_seconds > 0) {
    timer = g_timeout_source_new_seconds(limit_seconds);
    g_source_set_callback(
        timer,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, ctx);
  }
  while (!done() && !expired) g_main_context_iteration(ctx, TRUE);
  if (timer) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return done();
}

std::string Session::title_of(const std::string& uid) const {
  auto it = titles_.find(uid);
  return it != titles_.end() ? it->second : uid;
}

Outcome<ESourceRegistry*> Session::registry() {
  if (registry_) return registry_.get();
  GErr err;
  ESourceRegistry* r = e_source_registry_new_sync(nullptr, err.out());
  if (!r) return std::unexpected("the task store cannot be reached: " + err.message());
  registry_ = Ref<ESourceRegistry>(r);
  return r;
}

Outcome<ESourceRegistry*> Session::present_registry() {
  auto reg = registry();
  if (!reg) return reg;
  GErr err;
  Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return std::unexpected("the task store cannot be reached: " + err.message());
  auto served = name_served(bus.get(), kRegistryName);
  if (!served) return std::unexpected("the task store cannot be reached: " + served.error());
  if (!*served) return std::unexpected("the task store is not running in this session and cannot be started");
  return reg;
}

TaskList Session::make_list(ESource* s) {
  const char* title = e_source_get_display_name(s);
  TaskList list{Ref<ESource>::share(s), e_source_get_uid(s), title ? title : ""};
  titles_[list.uid] = list.title;
  return list;
}

Outcome<std::vector<TaskList>> Session::task_lists() {
  auto reg = registry();
  if (!reg) return std::unexpected(reg.error());
  GList* sources = e_source_registry_list_enabled(*reg, E_SOURCE_EXTENSION_TASK_LIST);
  std::vector<TaskList> out;
  for (GList* l = sources; l; l = l->next) out.push_back(make_list(E_SOURCE(l->data)));
  g_list_free_full(sources, g_object_unref);
  std::sort(out.begin(), out.end(),
            [](const TaskList& a, const TaskList& b) { return std::tie(a.title, a.uid) < std::tie(b.title, b.uid); });
  return out;
}

std::optional<TaskList> Session::task_list(const std::string& uid) {
  auto reg = registry();
  if (!reg) return std::nullopt;
  Ref<ESource> s(e_source_registry_ref_source(*reg, uid.c_str()));
  // A list whose account is switched off is enabled itself but not listed.
  if (!s || !e_source_registry_check_enabled(*reg, s.get()) ||
      !e_source_has_extension(s.get(), E_SOURCE_EXTENSION_TASK_LIST))
    return std::nullopt;
  return make_list(s.get());
}

bool Session::other_source(const std::string& uid) {
  auto reg = registry();
  if (!reg) return false;
  Ref<ESource> s(e_source_registry_ref_source(*reg, uid.c_str()));
  return s && !e_source_has_extension(s.get(), E_SOURCE_EXTENSION_TASK_LIST);
}

bool Session::removed_source(const std::string& uid) {
  auto reg = registry();
  if (!reg) return false;
  Ref<ESource> s(e_source_registry_ref_source(*reg, uid.c_str()));
  return !s;
}

std::optional<TaskList> Session::default_task_list() {
  auto reg = registry();
  if (!reg) return std::nullopt;
  Ref<ESource> s(e_source_registry_ref_default_task_list(*reg));
  if (!s) return std::nullopt;
  return make_list(s.get());
}

Outcome<ECalClient*> Session::client(const TaskList& list) {
  if (auto it = clients_.find(list.uid); it != clients_.end()) return it->second.get();
  struct Pending {
    bool done = false;
    EClient* client = nullptr;
    GErr err;
  } pending;
  e_cal_client_connect(
      list.source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS, kConnectWaitSeconds, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->client = e_cal_client_connect_finish(res, p->err.out());
        p->done = true;
      },
      &pending);
  iterate_until([&] { return pending.done; });
  if (!pending.client) return std::unexpected(pending.err.message());
  auto* c = E_CAL_CLIENT(pending.client);
  died_[list.uid] = false;
  connected_at_[list.uid] = std::chrono::steady_clock::now();
  g_signal_connect(c, "backend-died", G_CALLBACK(+[](EClient*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &died_[list.uid]);
  clients_[list.uid] = Ref<ECalClient>(c);
  return c;
}

void Session::drop(const std::string& uid) {
  if (auto it = clients_.find(uid); it != clients_.end()) {
    g_signal_handlers_disconnect_matched(it->second.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &died_[uid]);
    clients_.erase(it);
  }
  connected_at_.erase(uid);
  backend_decides_.erase(uid);
}

Outcome<void> Session::with_client(const TaskList& list, const std::function<bool(ECalClient*, GError**)>& op) {
  GErr err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (died_[list.uid]) drop(list.uid);
    auto c = client(list);
    if (!c) return std::unexpected("list '" + list.title + "': " + c.error());
    if (op(*c, err.out())) return {};
    if (!is_transport_error(err.e) && !died_[list.uid]) break;
    drop(list.uid);
  }
  if (g_error_matches(err.e, E_CLIENT_ERROR, E_CLIENT_ERROR_PERMISSION_DENIED))
    return std::unexpected("list '" + list.title + "' is read-only");
  return std::unexpected("list '" + list.title + "': " + err.message());
}

Outcome<bool> Session::read_only(const TaskList& list) {
  bool ro = false;
  auto r = with_client(list, [&](ECalClient* c, GError**) {
    ro = e_client_is_readonly(E_CLIENT(c));
    // A client connected while the list's backend was still opening can keep
    // reading as read-only; such a list is left to the backend, which refuses
    // a write it does not take.
    if (ro && !declared_read_only(list.source.get()) && settle_writable(list.uid, E_CLIENT(c))) ro = false;
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return ro;
}

bool Session::settle_writable(const std::string& uid, EClient* c) {
  // Once left to the backend, the client's stale state no longer counts.
  if (backend_decides_[uid]) return true;
  const auto left = connected_at_[uid] + kSettleWindow - std::chrono::steady_clock::now();
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  if (seconds <= 0) return false;
  // The readonly notification is dispatched on this thread; the poll also
  // notices a change made elsewhere.
  GSource* poll = g_timeout_source_new(kSettlePollMs);
  g_source_set_callback(
      poll, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(poll, g_main_context_get_thread_default());
  iterate_until([&] { return !e_client_is_readonly(c); },
                static_cast<unsigned>(std::min<long>(seconds, kSettleWaitSeconds)));
  g_source_destroy(poll);
  g_source_unref(poll);
  backend_decides_[uid] = true;
  return true;
}

std::optional<std::string> Session::revision(const TaskList& list) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string rev;
    auto r = with_client(list, [&](ECalClient* c, GError** e) {
      gchar* value = nullptr;
      if (!e_client_get_backend_property_sync(E_CLIENT(c), CLIENT_BACKEND_PROPERTY_REVISION, &value, nullptr, e))
        return false;
      rev = value ? value : "";
      g_free(value);
      return true;
    });
    if (!r) return std::nullopt;
    if (!rev.empty()) return rev;
    // A client whose factory was killed reads an empty revision without an error.
    drop(list.uid);
  }
  return std::nullopt;
}

}  // namespace nimbra::reminders_eds
