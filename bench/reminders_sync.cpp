// The two-way Reminders run of a vault with many tagged tasks, on the
// desktop's task store in a private session as the tests start it: the first
// run (every reminder and list made) and the second (nothing to do), beside
// the floor: the time the store itself takes for as many plain creates
// through its client library over as many lists. Prints figures; asserts
// nothing.
//
//   bench_reminders_sync [--notes N]   (tasks, default 2000, over 20 lists)

#include <libecal/libecal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "note_count.hpp"
#include "support/eds_session.hpp"
#include "support/live_vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLists = 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& what, GError* e = nullptr) {
  std::fprintf(stderr, "bench_reminders_sync: %s%s%s\n", what.c_str(), e ? ": " : "", e ? e->message : "");
  std::exit(1);
}

// A new task list on this computer, connected.
ECalClient* new_list(ESourceRegistry* reg, const std::string& title) {
  GError* e = nullptr;
  ESource* s = e_source_new(nullptr, nullptr, &e);
  if (!s) die("new list", e);
  e_source_set_display_name(s, title.c_str());
  e_source_set_parent(s, "local-stub");
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(s, E_SOURCE_EXTENSION_TASK_LIST)), "local");
  if (!e_source_registry_commit_source_sync(reg, s, nullptr, &e)) die("commit list", e);
  // The registry's own copy of the list is told when its backend is online,
  // on this thread's main context, which the waits below run.
  const std::string uid = e_source_get_uid(s);
  g_object_unref(s);
  s = nullptr;
  for (int tries = 0; !s && tries < 300; ++tries) {
    while (g_main_context_iteration(nullptr, FALSE)) {}
    s = e_source_registry_ref_source(reg, uid.c_str());
    if (!s) g_usleep(100 * 1000);
  }
  if (!s) die("the new list " + title + " did not appear");
  // The calendar factory hears of a new list a moment after the registry.
  struct Pending {
    bool done = false;
    EClient* client = nullptr;
    GError* error = nullptr;
  };
  EClient* c = nullptr;
  for (int tries = 0; !c && tries < 300; ++tries) {
    g_clear_error(&e);
    Pending p;
    e_cal_client_connect(
        s, E_CAL_CLIENT_SOURCE_TYPE_TASKS, 15, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          pending->client = e_cal_client_connect_finish(res, &pending->error);
          pending->done = true;
        },
        &p);
    while (!p.done) g_main_context_iteration(nullptr, TRUE);
    c = p.client;
    e = p.error;
    if (!c) g_usleep(100 * 1000);
  }
  if (!c) die("connect to " + title, e);
  g_object_unref(s);
  return E_CAL_CLIENT(c);
}

void create(ECalClient* c, const std::string& title) {
  ICalComponent* todo = i_cal_component_new_vtodo();
  i_cal_component_set_summary(todo, title.c_str());
  GError* e = nullptr;
  gchar* uid = nullptr;
  if (!e_cal_client_create_object_sync(c, todo, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &e)) die("create", e);
  g_free(uid);
  g_object_unref(todo);
}

// `tasks` plain creates spread over the lists, which are made and given one
// item each beforehand, outside the time.
double floor_ms(size_t tasks) {
  GError* e = nullptr;
  ESourceRegistry* reg = e_source_registry_new_sync(nullptr, &e);
  if (!reg) die("registry", e);
  std::vector<ECalClient*> clients;
  for (size_t l = 0; l < kLists; ++l) {
    clients.push_back(new_list(reg, fmt::format("floor {}", l)));
    create(clients.back(), "warm-up");
  }
  const auto t = Clock::now();
  for (size_t i = 0; i < tasks; ++i) create(clients[i % kLists], fmt::format("Plain task {}", i));
  const double ms = ms_since(t);
  for (auto* c : clients) g_object_unref(c);
  g_object_unref(reg);
  return ms;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t tasks = note_count(argc, argv, 2000);
  nimbra::testing::EdsSession::get();
  const std::string load_before = load_average();
  const double floor = floor_ms(tasks);

  nimbra::testing::LiveVault v(false);
  for (size_t l = 0; l < kLists; ++l) {
    std::string note = fmt::format("# List {}\n", l);
    for (size_t i = l; i < tasks; i += kLists)
      note += fmt::format("- [ ] Task {} #list{} 📅 2026-03-{:02} ^id-{:010x}\n", i, l, 1 + i % 28, i);
    nimbra::testing::write_text(v.root / fmt::format("list{}.md", l), note);
  }
  v.h.ok("scan_vault");

  auto t = Clock::now();
  const auto first = v.h.ok("reminders_sync_now");
  const double first_ms = ms_since(t);
  t = Clock::now();
  const auto second = v.h.ok("reminders_sync_now");
  const double second_ms = ms_since(t);

  std::printf("tasks over %zu lists:                %zu\n", kLists, tasks);
  std::printf("load average (1, 5, 15 min):        %s before, %s after\n", load_before.c_str(), load_average().c_str());
  std::printf("floor (plain creates, lists made):  %.0f ms\n", floor);
  std::printf("first run (every reminder made):    %.0f ms, %.2f x the floor (goal: at most 1.5 x), created %s\n",
              first_ms, first_ms / floor, first["created"].dump().c_str());
  std::printf("second run (nothing to do):         %.0f ms, unchanged %s, written %s\n", second_ms,
              second["unchanged"].dump().c_str(),
              std::to_string(second["created"].get<int64_t>() + second["updated"].get<int64_t>() +
                             second["deleted"].get<int64_t>())
                  .c_str());
  for (const auto* run : {&first, &second})
    for (const auto& e : (*run)["errors"]) std::printf("error: %s\n", e.get<std::string>().c_str());
  return 0;
}
