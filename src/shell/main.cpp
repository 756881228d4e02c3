// The process entry: sets up the log, the application state, the command
// dispatcher and the window, then runs the GTK main loop until the application
// exits.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "app/app_settings.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/malloc_arenas.hpp"
#include "app/open_files.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "indexing/vault_opening.hpp"
#include "shell/shell.hpp"
#include "shell/way_out.hpp"

namespace nimbra {

namespace {

// Building the application context needs a large stack; it gets a thread of its own.
constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  nb_core::Result<shell::AppContext> result = nb_core::fail("not built");
};

// Runs shell::build_context on a thread with an 8 MiB stack and waits for it.
// Ends the process with status 101 when the thread cannot be made or the
// context fails.
shell::AppContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          static_cast<ContextJob*>(p)->result = shell::build_context();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack: {}\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    fmt::print(stderr, "the generated application context failed during creation: {}\n", job.result.error().chain());
    std::exit(101);
  }
  return std::move(*job.result);
}

struct Program {
  shell::Shell* shell;
  AppState* state;
  Runtime* runtime;
  // The vault of the last run, which the page opens first.
  std::optional<std::filesystem::path> last_vault;
  bool started = false;
  bool failed = false;
};

// The first activation creates the window and runs the set-up hook.
void start(GtkApplication* app, Program* p) {
  if (p->started) {
    if (p->shell->window()) gtk_window_present(p->shell->window());
    return;
  }
  p->started = true;
  p->shell->create_window(app);
  way_out::outlive_session_bus(G_APPLICATION(app), [shell = p->shell] { shell->session_bus_closed(); });
  if (auto r = p->shell->setup(); !r) {
    fmt::print(stderr, "building the application failed: {}\n", r.error().chain());
    p->failed = true;
    g_application_quit(G_APPLICATION(app));
  }
}

}  // namespace

int run(int argc, char** argv) {
  if (auto r = logging::secure_app_data(); !r) fmt::print(stderr, "warning: {}\n", r.error().message());
  if (auto r = logging::init(); !r) fmt::print(stderr, "warning: failed to init logger: {}\n", r.error().message());

  shell::Options options;
  std::vector<char*> gtk_args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
      continue;
    }
    // GIO would turn a file URL of another machine into a local path.
    if (i > 0 && !open_files::command_line_arg_allowed(argv[i])) continue;
    gtk_args.push_back(argv[i]);
  }

  auto state = std::make_unique<AppState>();
  // The page reopens the last vault at start; the user chose it in an earlier run.
  auto last_vault = app_settings::load().last_vault;
  if (last_vault) state->handed_over().add(*last_vault);
  auto runtime = std::make_unique<Runtime>();
  shell::AppContext context = build_context_on_big_stack();
  auto sh = std::make_unique<shell::Shell>(std::move(context), options);
  auto dispatcher = std::make_unique<commands::Dispatcher>(commands::build_table(), *sh, *state, *runtime);
  sh->set_dispatcher(dispatcher.get());
  sh->set_handed_over(&state->handed_over());

  // A driven instance never hands its work to another running instance.
  auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | (options.automation ? G_APPLICATION_NON_UNIQUE : 0));
  GtkApplication* app = gtk_application_new("com.harrowfen.nimbra", flags);
  Program program{sh.get(), state.get(), runtime.get(), last_vault};
  // Only the instance that runs (not one that hands its work to it) opens the
  // last vault, and it begins before the window and the page are set up.
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* p = static_cast<Program*>(data);
                     if (p->last_vault)
                       indexing::begin_early_opening(*p->shell, *p->state, *p->runtime, *p->last_vault);
                   }),
                   &program);
  g_signal_connect(app, "activate",
                   G_CALLBACK(+[](GtkApplication* a, gpointer p) { start(a, static_cast<Program*>(p)); }), &program);
  g_signal_connect(app, "open", G_CALLBACK(+[](GtkApplication* a, GFile** files, gint n, const gchar*, gpointer data) {
                     auto* p = static_cast<Program*>(data);
                     start(a, p);
                     std::vector<std::string> urls;
                     for (gint i = 0; i < n; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       if (uri) urls.emplace_back(uri);
                       g_free(uri);
                     }
                     open_files::deliver(*p->state, *p->shell, urls);
                   }),
                   &program);
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer) { way_out::end_children(); }), nullptr);
  // A signal quits as the menu's Quit does: the page saves first. The signal
  // may come after the loop: the application is kept for it, and the shell
  // is only reached while the loop runs.
  way_out::catch_signals([app = g_object_ref(app), shell = sh.get()] {
    struct Ask {
      GApplication* app;
      shell::Shell* shell;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* ask = static_cast<Ask*>(data);
          if (g_application_get_is_registered(ask->app) && ask->shell->window()) ask->shell->quit_like_menu();
          else g_application_quit(ask->app);
          delete ask;
          return G_SOURCE_REMOVE;
        },
        new Ask{G_APPLICATION(app), shell});
  });

  int status = g_application_run(G_APPLICATION(app), static_cast<int>(gtk_args.size()), gtk_args.data());
  // Whatever ended the loop, no child outlives it: a run of the coding agent
  // would otherwise keep the runtime below from ending for minutes.
  way_out::end_children();
  if (program.failed) status = 101;
  else if (int sig = way_out::signal_received()) status = 128 + sig;
  else if (status == 0) status = sh->exit_code();
  bool restart = sh->restart_requested() && !way_out::signal_received();
  way_out::bound_exit(status);
  g_object_unref(app);

  // The open vault's today-marker loop sleeps on a worker until midnight:
  // closing the vault aborts it, so the runtime below can join its threads.
  state->close_vault();
  // A command may be waiting for a dialog that will never be answered now.
  sh->shut_down();
  // Workers may still be finishing commands that use the dispatcher and the shell.
  runtime.reset();
  dispatcher.reset();
  sh.reset();
  if (restart) {
    execv("/proc/self/exe", argv);
    fmt::print(stderr, "restart failed: {}\n", std::strerror(errno));
    return 1;
  }
  return status;
}

int main(int argc, char** argv) { return run(argc, argv); }

}  // namespace nimbra

int main(int argc, char** argv) {
  nimbra::limit_malloc_arenas();
  return nimbra::main(argc, argv);
}
