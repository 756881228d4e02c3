#pragma once
// The GTK 3 / WebKitGTK shell: the window "main" with its menu bar and web view,
// the app scheme serving the embedded page, the asset protocol, the bridge to
// the command dispatcher and the shell operations the page may call.
//
// Threads: every GTK and WebKit call happens on the main thread. Workers hand
// work over with `post_to_main`, which queues it and returns at once, so a
// worker never waits for the main thread (emitting under the vault lock is safe).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_handle.hpp"
#include "app/bridge.hpp"
#include "app/handed_over.hpp"
#include "app/reply_parts.hpp"
#include "commands/dispatcher.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/menu_bar.hpp"
#include "updater/updater.hpp"

namespace nimbra::shell {

inline constexpr const char* kAppScheme = "nimbra";
inline constexpr const char* kAppOrigin = "nimbra://localhost";
inline constexpr const char* kAssetScheme = "asset";
// The largest file the asset scheme serves; an image beyond it is shown as a
// placeholder naming its size, anything else is refused (413).
inline constexpr uint64_t kMaxAssetBytes = uint64_t{32} << 20;
// The name WebDriver sessions match as their browserName.
inline constexpr const char* kAutomationName = "nimbra";

// The window definition and what the page is served with, built once before
// the application is created.
struct AppContext {
  const char* label = "main";
  const char* title = "Nimbra";
  int width = 1440, height = 900;
  int min_width = 1024, min_height = 640;
  std::string start_url;
  std::string csp;
};

// Builds the context; fails when the embedded page is unusable.
nb_core::Result<AppContext> build_context();

// Queues `fn` to run on the main thread and returns without waiting.
void post_to_main(std::function<void()> fn);

struct Options {
  bool automation = false;  // let WebKitWebDriver drive the window
};

class Shell final : public AppHandle {
 public:
  Shell(AppContext context, Options options);
  ~Shell() override;

  void set_dispatcher(commands::Dispatcher* d) { dispatcher_ = d; }
  // Where the results of the open dialog and dropped files are recorded as
  // handed over by the user.
  void set_handed_over(HandedOverPaths* record) { handed_over_ = record; }

  // Creates the window (hidden) with its web view; main thread, once.
  void create_window(GtkApplication* app);
  // The set-up hook: installs the English menu, then shows and focuses the window.
  nb_core::Status setup();
  GtkWindow* window() const { return window_; }

  // After the main loop has ended: destroys the window with its dialogs, whose
  // callers get "channel closed".
  void shut_down();

  // Quits as the menu's Quit does, for a signal: the page saves its buffers
  // and ends the program; a page that does not answer within a few seconds,
  // or no page at all, and the main loop ends anyway. Main thread.
  void quit_like_menu();

  // Tells the page that the session's bus has gone: it saves its buffers as
  // for quitting, and the program goes on. Main thread.
  void session_bus_closed();

  // How the run should end: the page's exit code, and whether to start anew.
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  // AppHandle
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void send_channel(std::string text) override { push_to_page(std::move(text)); }
  void pick_folder(const std::string& title, std::function<void(FolderAnswer)> done) override;
  nb_core::Status set_app_menu(const menu::MenuLabels& labels) override;

 private:
  void push_to_page(std::string message);
  // Calls `answered` once the page has handled everything sent to it so far
  // (at once when there is no page); main thread.
  void probe_page(std::function<void()> answered);
  void record_handed_over(const nlohmann::ordered_json& paths);
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_message(std::expected<bridge::ParsedMessage, std::string> parsed, const commands::ReplyFn& answer);
  void run_shell_operation(const std::string& op, const nlohmann::ordered_json& args, commands::ReplyFn reply);
  void on_menu_item(std::string_view id);
  bool on_close_request();
  void close_now();
  void reload_page();
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  static void serve_app(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);

  AppContext context_;
  Options options_;
  std::thread::id main_thread_;
  commands::Dispatcher* dispatcher_ = nullptr;
  HandedOverPaths* handed_over_ = nullptr;

  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  MenuBar menu_;
  std::shared_ptr<updater::Updater> updater_;

  // Messages for the page not yet handed to it: all that come before the
  // main thread gets to them go to the page in one script, in order.
  std::mutex outbox_mu_;
  std::vector<std::string> outbox_;

  bool close_pending_ = false;
  bool closing_ = false;
  std::atomic<bool> shut_down_{false};
  bool web_process_gone_ = false;
  guint close_timer_ = 0;
  guint quit_timer_ = 0;
  std::vector<std::chrono::steady_clock::time_point> page_reloads_;
  int exit_code_ = 0;
  bool restart_ = false;
  // The further parts of large replies until the page fetches them (window's thread).
  bridge::PendingParts pending_parts_;
  std::atomic<uint64_t> next_parted_reply_{1};
  // Parses the page's messages off the main thread, one at a time in order.
  // Declared last so it is joined first, before what its jobs use.
  ThreadPool inbox_{1};
};

}  // namespace nimbra::shell
