#pragma once
// The module's one connection to the desktop's task store: the source
// registry and one calendar client per task list, owned by a thread of the
// module that runs its own GLib main context. Every store call of the module
// runs as a job on that thread (`on_store_thread`), so signals and the
// asynchronous connects are dispatched there while the callers just wait.

#include <libecal/libecal.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::reminders_eds {

// An owned GObject reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // takes the reference
  static Ref share(T* p) { return Ref(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  Ref(const Ref& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A GError owned until it is read.
struct GErr {
  GError* e = nullptr;
  GErr() = default;
  GErr(const GErr&) = delete;
  GErr& operator=(const GErr&) = delete;
  ~GErr() {
    if (e) g_error_free(e);
  }
  GError** out() {
    if (e) g_clear_error(&e);
    return &e;
  }
  std::string message() const { return e && e->message ? e->message : "unknown error"; }
};

template <class T>
using Outcome = std::expected<T, std::string>;

// One enabled task list.
struct TaskList {
  Ref<ESource> source;
  std::string uid;
  std::string title;
};

class Session {
 public:
  // The registry, created on first use; a failure is returned and tried again
  // by the next call.
  Outcome<ESourceRegistry*> registry();
  // The registry, when its service runs on the session bus or would be
  // started there on demand; a registry made on a bus without the store
  // serves no lists.
  Outcome<ESourceRegistry*> present_registry();

  // The enabled task lists, by title and then UID.
  Outcome<std::vector<TaskList>> task_lists();
  // The enabled task list with this UID (its account enabled too).
  std::optional<TaskList> task_list(const std::string& uid);
  // Whether the UID names a source that is no task list (a calendar, an
  // address book): no list of reminders, gone or not.
  bool other_source(const std::string& uid);
  // Whether the registry no longer knows the UID at all (the list was
  // deleted, not merely switched off).
  bool removed_source(const std::string& uid);
  // The default task list, when there is one.
  std::optional<TaskList> default_task_list();

  // Runs `op(client, error)` with the list's connected client. When the
  // client's factory died (a D-Bus failure or its backend-died signal), the
  // client is dropped, connected anew and `op` tried once more. The error
  // names the list; a refused permission reads as the list being read-only.
  Outcome<void> with_client(const TaskList& list, const std::function<bool(ECalClient*, GError**)>& op);
  // Whether the list accepts writes. A list not marked read-only whose client
  // was just connected is given a bounded time for its backend to open.
  Outcome<bool> read_only(const TaskList& list);

  // The list's revision, reconnecting once when it comes back empty.
  std::optional<std::string> revision(const TaskList& list);

  // Runs the thread's main context until `done()` holds; with a limit, gives
  // up after that many seconds and returns whether `done()` held.
  bool iterate_until(const std::function<bool()>& done, unsigned limit_seconds = 0);

  // The title a list UID had when the module last saw it, or the UID.
  std::string title_of(const std::string& uid) const;

  // State of the change counter.
  bool counting = false;
  int64_t changes = 0;
  std::map<std::string, std::string> revisions;

 private:
  TaskList make_list(ESource* s);
  Outcome<ECalClient*> client(const TaskList& list);
  void drop(const std::string& uid);
  // Within a window after the client's connect, waits a while for the client
  // to turn writable and returns true: from then on the backend decides for
  // this client. Past the window, false.
  bool settle_writable(const std::string& uid, EClient* c);

  Ref<ESourceRegistry> registry_;
  std::map<std::string, Ref<ECalClient>> clients_;
  std::map<std::string, bool> died_;
  std::map<std::string, std::chrono::steady_clock::time_point> connected_at_;
  std::map<std::string, bool> backend_decides_;
  std::map<std::string, std::string> titles_;
};

// The start of the error text of a call the store did not answer in time.
inline constexpr std::string_view kTimedOut = "the task store did not answer within";

// Runs `job` on the store thread and returns what it returns, or, when the
// thread has not answered within the call limit, an error text beginning
// "ERROR:" and `kTimedOut`; the job is then dropped unless it has started,
// and what it answers later is thrown away. The job owns what it uses.
std::string on_store_thread(std::function<std::string(Session&)> job);
// The call limit (60 s unless set).
void set_call_limit(std::chrono::milliseconds limit);

// Whether the store's registry runs on the session bus or is started there on
// demand, asked on the calling thread: it answers while the store thread is
// busy.
Outcome<bool> store_served();

}  // namespace nimbra::reminders_eds
