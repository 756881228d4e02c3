/*
 * Runs the program's window: a web view that loads the embedded page through a custom URI scheme,
 * and the bridge between that page and the back end. A page message is checked on the main thread,
 * parsed on the inbox thread and handled on the main thread again; its answer returns through
 * post_to_main. Events for the page collect in an outbox that is sent in batches. create_window
 * comes first, then setup, and shut_down before the object is deleted. The window's pointers
 * become null when it is destroyed, so later steps test them.
 */
#include "shell/shell.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "app/asset_scope.hpp"
#include "app/bridge.hpp"
#include "app/logging.hpp"
#include "app/menu.hpp"
#include "backgrounds/unsplash_origin.hpp"
#include "nb_core/log.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_drop.hpp"
#include "shell/asset_stream.hpp"
#include "shell/permissions.hpp"
#include "shell/updater_ops.hpp"

namespace nimbra::shell {

namespace {

using json = nlohmann::ordered_json;

// How long the page may take over a close request before the window closes anyway.
constexpr guint kCloseAnswerSeconds = 6;
// At most this many reloads of a page whose process ended, within the window.
constexpr size_t kMaxReloads = 3;
constexpr std::chrono::seconds kReloadWindow{60};

auto logger() { return nb_core::log::get("nimbra::shell"); }

// The scheme and host of a URI; empty parts when it does not parse.
struct Origin {
  std::string scheme, host, path;
};
Origin parse_uri(const char* uri) {
  Origin o;
  if (!uri) return o;
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!u) return o;
  o.scheme = g_uri_get_scheme(u) ? g_uri_get_scheme(u) : "";
  o.host = g_uri_get_host(u) ? g_uri_get_host(u) : "";
  // Without G_URI_FLAGS_ENCODED GLib returns the path decoded: "/a%20b.png" becomes "/a b.png",
  // the form a file name needs.
  o.path = g_uri_get_path(u) ? g_uri_get_path(u) : "";
  g_uri_unref(u);
  return o;
}

// A URI that is null or does not parse has empty parts and so does not count as the application's.
bool is_app_uri(const char* uri) {
  Origin o = parse_uri(uri);
  return o.scheme == kAppScheme && o.host == "localhost";
}

// Finishes a scheme request with a complete in-memory response.
void respond(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view content_type,
             std::string_view csp) {
  gsize size = body.size();
  // The body moves to the heap so that the bytes can point into it without a copy. The free
  // function deletes it with the last reference to the bytes, which may be after this function has
  // returned.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // The MIME type ends at the first parameter: "text/html; charset=utf-8" gives "text/html".
  // Without a ";" the whole text stays. The Content-Type header below carries the full value.
  std::string mime(content_type.substr(0, content_type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", std::string(csp).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Judges by the file name alone, as no content is passed; without an answer from GIO the type is
// application/octet-stream.
std::string mime_for(const std::filesystem::path& path) {
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// The length of the page's string `value` in UTF-16 units, read without
// copying the text; no UTF-8 text of a longer string is shorter.
size_t message_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double n = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  // A length that is missing or not a number counts as 0.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// What stands in for an image over kMaxAssetBytes: a framed picture symbol
// with the file's size, a text that needs no translation.
std::string too_large_placeholder(uint64_t size) {
  // The file's size is rounded up and the limit down, so the first number is greater even for a
  // file just over the limit. A file of 3 MiB and one byte shows as 4 MB.
  const std::string megabytes = fmt::format("{} MB > {} MB", (size + (1u << 20) - 1) >> 20, kMaxAssetBytes >> 20);
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">)"
      R"(<rect x="1" y="1" width="318" height="178" rx="8" fill="#f4f4f5" stroke="#a1a1aa" stroke-width="2"/>)"
      R"(<path d="M130 60h60v44h-60z M136 98l16-18 12 12 8-8 12 14z" fill="none" stroke="#71717a" stroke-width="3"/>)"
      R"(<line x1="124" y1="54" x2="196" y2="110" stroke="#dc2626" stroke-width="4"/>)"
      R"(<text x="160" y="140" font-family="sans-serif" font-size="16" text-anchor="middle" fill="#52525b">{}</text>)"
      R"(</svg>)",
      megabytes);
}

}  // namespace

// Queues `fn` for the main loop and may be called from any thread. Even on the main thread `fn`
// runs later, not inside the call. Jobs share one priority and so run in the order they were
// queued, which the bridge relies on for its messages and for replies sent ahead of a quit. The
// destroy notice deletes the function, also when the source goes away without having run.
void post_to_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Checks the embedded page before there is a window: the index must exist, and a file with a size
// must have data. A file of size 0 may be empty. The streams are not unpacked here, so a corrupt
// one shows when it is served. main runs this on a separate thread, so it must not touch GTK.
nb_core::Result<AppContext> build_context() {
  AppContext c;
  if (!find_asset("/index.html")) return nb_core::fail("the embedded page has no index.html");
  for (const auto& a : embedded_assets()) {
    if (a.compressed.empty() && a.size) return nb_core::fail("embedded asset {} is empty", a.path);
  }
  c.start_url = std::string(kAppOrigin) + "/index.html";
  // Worked out once; serve_app sends it with its error answers as well as with the files.
  c.csp = unsplash::policy_with_image_origin(content_security_policy(), unsplash::configured_origins().images);
  return c;
}

// Keeps the id of the constructing thread as that of the main thread, so a Shell must be made on
// the thread that runs the GTK loop. Without a data directory the updater gets an empty path.
Shell::Shell(AppContext context, Options options)
    : context_(std::move(context)), options_(options), main_thread_(std::this_thread::get_id()) {
  auto dir = logging::app_data_dir();
  updater_ = std::make_shared<updater::Updater>(&updater::load_config, dir ? *dir / "updates" : std::filesystem::path(),
                                                NIMBRA_VERSION);
}

// Removes the timers, whose callbacks would otherwise run on a deleted object. The window is not
// destroyed here; shut_down has to do that first.
Shell::~Shell() {
  if (close_timer_) g_source_remove(close_timer_);
  if (quit_timer_) g_source_remove(quit_timer_);
  if (menu_.accel) g_object_unref(menu_.accel);
  if (web_context_) g_object_unref(web_context_);
}

// Builds the window without showing it, which is left to setup. The order matters: the web context
// and the content manager can be given to the view only at its construction, so the schemes and
// the message handler are set up before it. `this` goes to the callbacks as a bare pointer, so the
// Shell has to outlive what it connects here.
void Shell::create_window(GtkApplication* app) {
  app_ = app;

  // Local storage and the rest of the page's data persist in the data directory.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = logging::app_data_dir()) {
    auto base = (*dir / "webview").string();
    auto cache = (*dir / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    logger()->warn("no app-data dir; page data will not persist error={}", dir.error().message());
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One local page that never navigates: a cache of pages and resources for
  // going back and forth would only hold memory.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The page and the files it shows use different schemes and so have different origins.
  // Registering both as secure keeps the files from counting as mixed content, and as CORS-enabled
  // lets the page request them across origins.
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &Shell::serve_app, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, &Shell::serve_asset, this, nullptr);

  // Lets a WebDriver session drive the program. The session gets the existing view instead of a
  // new one, which is why the view below is built as controlled by automation. `view_` is read
  // when the session asks, so this handler can be connected before the view exists.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, kAutomationName);
                       webkit_application_info_set_version(info, 0, 8, 33);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<Shell*>(self)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page posts to the handler "nb". In the variant with reply it gets a promise back, which
  // the answer settles.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nb", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::nb",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->on_bridge_message(value, reply);
                     // Tells WebKit that the message is taken and the reply may come later;
                     // on_bridge_message holds a reference to it for that.
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation);
  // The page never navigates, plays no media and draws on no canvas.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  file_drop::attach(GTK_WIDGET(view_), [this](const json& payload) {
    // Dropped files are recorded before the page hears of the drop, so a command it sends in
    // response finds them known. A drag that merely enters or crosses the view records nothing.
    if (payload.value("type", "") == "drop") record_handed_over(payload.value("paths", json::array()));
    emit(file_drop::kDragDropEvent, payload);
  });
  // New windows (window.open, target=_blank) are never created.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // window.close() from the page, or the end of a WebDriver session.
  g_signal_connect(view_, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<Shell*>(self)->close_now(); }), this);
  // With its process gone the page can no longer answer, so a pending close or quit is completed
  // at once instead of waiting for its timer. Otherwise the page is reloaded, unless the program
  // ended the process itself.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     auto* s = static_cast<Shell*>(self);
                     logger()->warn("web process terminated reason={}", static_cast<int>(reason));
                     s->web_process_gone_ = true;
                     if (s->close_pending_) s->close_now();
                     else if (s->quit_timer_) g_application_quit(G_APPLICATION(s->app_));
                     else if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) s->reload_page();
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, context_.title);
  // The icon the desktop entry names, installed into the hicolor theme.
  gtk_window_set_icon_name(window_, "com.harrowfen.nimbra");
  gtk_window_set_default_size(window_, context_.width, context_.height);
  // The minimum belongs to the page, not to the window: the menu bar comes on top.
  gtk_widget_set_size_request(GTK_WIDGET(view_), context_.min_width, context_.min_height);
  gtk_widget_set_name(GTK_WIDGET(window_), context_.label);
  // TRUE keeps the window open while the page is asked; FALSE lets GTK destroy it.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<Shell*>(self)->on_close_request() ? TRUE : FALSE;
                   }),
                   this);
  // Clears the pointers whichever way the window ends: by close_now, by shut_down or by GTK after
  // a delete-event. Jobs already queued for the main thread find null and skip their work.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* s = static_cast<Shell*>(self);
                     s->window_ = nullptr;
                     s->view_ = nullptr;
                     s->box_ = nullptr;
                   }),
                   this);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  // Packed from the end, so a menu bar that set_app_menu packs at the start sits above it, also
  // one put in later.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // GtkApplication runs as long as it has a window, so destroying this one lets the main loop end.
  gtk_application_add_window(app, window_);

  // Comes last, when the schemes, the message handler and the navigation policy are in place.
  webkit_web_view_load_uri(view_, context_.start_url.c_str());
}

// Builds the menu with the default labels before showing the window, so the two appear together.
// An error goes back to the caller in main, which quits with status 101.
nb_core::Status Shell::setup() {
  if (auto r = set_app_menu(menu::MenuLabels{}); !r) return r;
  if (window_) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    // Typing reaches the page at once, without a click into it.
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  return {};
}

// ---- the page's requests ---------------------------------------------------

void Shell::serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  Origin o = parse_uri(webkit_uri_scheme_request_get_uri(request));
  // Another host and a path missing from the table end in the same 404.
  const EmbeddedAsset* asset = o.host == "localhost" ? find_asset(o.path) : nullptr;
  if (!asset) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", self->context_.csp);
    return;
  }
  // Unpacked anew for each request; the result belongs to the response and is freed with it.
  auto bytes = decompress(*asset);
  if (!bytes) {
    logger()->error("embedded asset is corrupt path={}", asset->path);
    respond(request, 500, "Internal Error", "text/plain; charset=utf-8", self->context_.csp);
    return;
  }
  respond(request, 200, std::move(*bytes), asset->content_type, self->context_.csp);
}

// Serves a file from disk. The decoded URL path is the path of the file, and the asset scope opens
// it or refuses. A bad address gets 404, a refusal 403 and a file over the limit 413, or a drawn
// placeholder if it is an image. Anything else is streamed from the descriptor the scope opened,
// not opened again by name.
void Shell::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  Origin o = parse_uri(webkit_uri_scheme_request_get_uri(request));
  if (o.host != "localhost" || o.path.empty()) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", {});
    return;
  }
  auto asset = asset_scope::global().open(std::filesystem::path(o.path));
  if (!asset) {
    logger()->warn("asset refused error={}", nb_core::log::clip(asset.error().message()));
    respond(request, 403, "Forbidden", "text/plain; charset=utf-8", {});
    return;
  }
  const std::string mime = mime_for(asset->path);
  if (asset->size > kMaxAssetBytes) {
    logger()->info("asset too large to serve path={} size={}", nb_core::log::clip(asset->path.string()), asset->size);
    if (mime.starts_with("image/")) {
      // The type is that of the placeholder, whatever kind of image the file holds.
      respond(request, 200, too_large_placeholder(asset->size), "image/svg+xml", {});
    } else {
      respond(request, 413, "Payload Too Large", "text/plain; charset=utf-8", {});
    }
    return;
  }
  // Read on GIO's workers with flow control toward the page, so a large file
  // holds up neither the main loop nor the bridge's replies.
  GInputStream* stream = asset_stream_new(std::move(asset->fd), [self](std::function<void()> answered) {
    // The stream may ask from a worker thread, while the view belongs to the main thread.
    post_to_main([self, answered = std::move(answered)]() mutable { self->probe_page(std::move(answered)); });
  });
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size), mime.c_str());
  g_object_unref(stream);
}

// Calls `answered` when the page has caught up, taking the completion of a trivial script as the
// sign. The script's result does not matter, so a failed evaluation answers too. Without a view
// the answer comes at once; otherwise the stream would wait for a page that no longer exists.
void Shell::probe_page(std::function<void()> answered) {
  if (!view_) return answered();
  // A script the page runs after everything the web view sent it before.
  auto* done = new std::function<void()>(std::move(answered));
  webkit_web_view_evaluate_javascript(
      view_, "0", 1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        // Takes the function back from the raw pointer, so it is freed after the call.
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(p));
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
          g_object_unref(v);
        (*done)();
      },
      done);
}

// Keeps the view on the application's own page. Navigation to other addresses is refused and
// logged, and new windows are ignored. Other decisions return FALSE, which leaves them to WebKit's
// default.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        logger()->warn("navigation refused uri={}", nb_core::log::clip(uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Takes a message from the page and prepares `answer`, which owns the references to the reply and
// the script context taken here. Each path has to call it exactly once: without a call the page's
// promise stays open and the references are kept, and a second call would release them twice. What
// needs the script value is done here, on the main thread.
void Shell::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  // Replies may come from any thread; they are handed to the page on the main thread.
  commands::ReplyFn answer = [this, js, reply](commands::Reply r) {
    // A large reply is cut here, off the window's thread where it can be; the
    // page fetches the further parts (messages of kind "part").
    std::string text = bridge::reply_envelope(r);
    // Counted for each reply, split or not. The page names this id and an index to fetch a further
    // part.
    const uint64_t id = next_parted_reply_++;
    auto parts = bridge::split_reply(text, id);
    std::vector<std::string> rest;
    if (parts) {
      text = std::move(parts->head);
      rest = std::move(parts->rest);
    }
    post_to_main([this, js, reply, id, text = std::move(text), rest = std::move(rest)]() mutable {
      // Stored before the head goes out, so the parts are there when the page asks for them.
      pending_parts_.keep(id, std::move(rest));
      // From the text's bytes and length: the C-string form converts a large
      // reply (the vault tree) several times slower, here on the window's thread.
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      // Released together with the context on the main thread, where the script engine's objects
      // are used.
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };

  // Only the page of the app origin reaches the back end.
  if (!view_ || !is_app_uri(webkit_web_view_get_uri(view_))) {
    answer(std::unexpected(json("bridge calls are only accepted from the application's page")));
    return;
  }
  // The text is measured before it is copied out of the page's engine, and
  // parsed on the inbox thread: a huge message neither blocks the window nor
  // is parsed at all. Parsed messages come back to the main thread in the
  // order they were sent.
  if (!jsc_value_is_string(value) || message_length(value) > bridge::kMaxMessageBytes) {
    answer(std::unexpected(json(jsc_value_is_string(value) ? bridge::kMessageTooLarge : "malformed bridge message")));
    return;
  }
  char* raw = jsc_value_to_string(value);
  auto text = std::make_shared<std::string>(raw ? raw : "");
  g_free(raw);
  inbox_.post([this, text, answer = std::move(answer)]() mutable {
    auto parsed = std::make_shared<std::expected<bridge::ParsedMessage, std::string>>(bridge::parse_message(*text));
    // Drops the raw text once it is parsed, so a large message is not held in both forms while it
    // waits for the main thread.
    text.reset();
    post_to_main([this, parsed, answer = std::move(answer)] { handle_message(std::move(*parsed), answer); });
  });
}

// Sorts a parsed message by `kind`: "invoke" goes to the dispatcher, "shell" to
// run_shell_operation, and "part" fetches a further piece of a split reply. A message that fits
// none of these gets an error, so the page's call is settled all the same.
void Shell::handle_message(std::expected<bridge::ParsedMessage, std::string> parsed, const commands::ReplyFn& answer) {
  if (!parsed) {
    answer(std::unexpected(json(parsed.error())));
    return;
  }
  json& msg = parsed->value;
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
    answer(std::unexpected(json("malformed bridge message")));
    return;
  }
  // Has to come before `args` is moved out of `msg`, which this check still reads.
  if (auto refused = bridge::duplicate_key_message(msg, parsed->duplicate)) {
    answer(std::unexpected(json(*refused)));
    return;
  }
  // Arguments that are missing or not an object become an empty object, so later code can look up
  // keys without testing for that.
  json args = msg.contains("args") && msg["args"].is_object() ? std::move(msg["args"]) : json::object();
  const std::string kind = msg["kind"];
  if (kind == "invoke" && msg.contains("cmd") && msg["cmd"].is_string()) {
    const std::string cmd = msg["cmd"];
    // A false result means that the command was not taken, and the error is given here; a Shell
    // without a dispatcher answers the same way.
    if (!dispatcher_ || !dispatcher_->dispatch_command(cmd, std::move(args), answer)) {
      answer(std::unexpected(json(commands::not_found_message(cmd))));
    }
  } else if (kind == "shell" && msg.contains("op") && msg["op"].is_string()) {
    run_shell_operation(msg["op"], args, answer);
  } else if (kind == "part" && msg.contains("id") && msg["id"].is_number_unsigned() && msg.contains("index") &&
             msg["index"].is_number_unsigned()) {
    // An id or index such as -1 or 1.5 is not an unsigned number and has already gone to the
    // malformed answer below.
    auto part = pending_parts_.take(msg["id"].get<uint64_t>(), msg["index"].get<uint64_t>());
    answer(part ? commands::json_text_reply(*part) : commands::Reply(std::unexpected(json(bridge::kPartGone))));
  } else {
    answer(std::unexpected(json("malformed bridge message")));
  }
}

// Runs an operation the page asked for. The grant list is tested first, so a new operation needs
// both an entry there and a branch here; a granted name without a branch ends in the refusal at
// the bottom. Each branch answers once, itself or through the dialog or updater code that receives
// `reply`.
void Shell::run_shell_operation(const std::string& op, const json& args, commands::ReplyFn reply) {
  if (!operation_granted(op)) {
    logger()->warn("shell operation refused op={}", nb_core::log::clip(op));
    reply(std::unexpected(json(operation_refused_message(op))));
    return;
  }
  // What the user picks in a dialog is theirs to hand to later commands.
  auto recording = [this](commands::ReplyFn reply) {
    // The paths are recorded before the page receives them, so they are known by the time it can
    // name them in a command. An error records nothing, nor does the null of a cancelled dialog.
    return [this, reply = std::move(reply)](commands::Reply r) {
      if (r) record_handed_over(*r);
      reply(std::move(r));
    };
  };
  if (op == "dialog:open") return dialogs::open(window_, args, recording(std::move(reply)));
  if (op == "dialog:save") return dialogs::save(window_, args, recording(std::move(reply)));
  // Not wrapped for recording: the reply is the label of a button, not a path.
  if (op == "dialog:message") return dialogs::message(window_, args, std::move(reply));
  if (op == "opener:open_url") {
    // A missing or non-text URL becomes the empty string, which matches none of the accepted
    // prefixes and is refused.
    std::string url = args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    if (!opener_url_allowed(url)) return reply(std::unexpected(json(fmt::format("opening {} is not allowed", url))));
    auto r = open_url(url);
    return reply(r ? commands::Reply(nullptr) : commands::Reply(std::unexpected(json(r.error().message()))));
  }
  if (op == "process:exit" || op == "process:restart") {
    // main reads both values after the loop has ended, so they are set before the quit is queued.
    restart_ = op == "process:restart";
    exit_code_ = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    reply(nullptr);
    // The reply has queued its own job already. Quitting through the queue as well puts it behind
    // that job, so the page gets its answer before the loop stops.
    post_to_main([this] { g_application_quit(G_APPLICATION(app_)); });
    return;
  }
  if (updater_ops::handles(op)) {
    // The updater's messages to the page go through push_to_page, which takes them from any
    // thread.
    return updater_ops::run(updater_, op, args, std::move(reply),
                            [this](std::string m) { push_to_page(std::move(m)); });
  }
  if (op == "window:destroy") {
    reply(nullptr);
    // Queued behind the reply, as with the quit above.
    post_to_main([this] { close_now(); });
    return;
  }
  reply(std::unexpected(json(operation_refused_message(op))));
}

// ---- closing -----------------------------------------------------------------

bool Shell::on_close_request() {
  // False lets the window go: it is closing already, or the page's process is gone and cannot
  // answer.
  if (closing_ || web_process_gone_) return false;
  // Another click on the close button while the page is being asked starts neither a second event
  // nor a second timer.
  if (close_pending_) return true;
  // The page is expected to answer with "window:destroy", which leads to close_now. Until then the
  // window stays, at the latest until the timer below fires.
  close_pending_ = true;
  emit("window:close-requested", nullptr);
  close_timer_ = g_timeout_add_seconds(
      kCloseAnswerSeconds,
      [](gpointer self) -> gboolean {
        auto* s = static_cast<Shell*>(self);
        // The return value removes this source, so its id is cleared first; close_now would
        // otherwise remove it a second time.
        s->close_timer_ = 0;
        logger()->warn("page did not answer the close request; closing");
        s->close_now();
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

// Asks the page to quit as its menu entry would. A further signal while the page is being asked
// changes nothing, and with no page to ask the loop ends at once.
void Shell::quit_like_menu() {
  if (quit_timer_) return;
  if (!view_ || web_process_gone_) {
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  // The page's handler of the menu's Quit bounds its saving to 4 s and then
  // ends the program; this bound only covers a page that never answers.
  emit("menu://quit", nullptr);
  quit_timer_ = g_timeout_add_seconds(
      kCloseAnswerSeconds,
      [](gpointer self) -> gboolean {
        auto* s = static_cast<Shell*>(self);
        // Cleared because the source ends with this call and the destructor must not remove it
        // again.
        s->quit_timer_ = 0;
        logger()->warn("page did not answer the quit; quitting");
        g_application_quit(G_APPLICATION(s->app_));
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::reload_page() {
  // The web engine's process can end under the program, as when the session's
  // bus goes away; the page starts anew and offers what its journal kept. A
  // page that keeps ending is left as it is.
  const auto now = std::chrono::steady_clock::now();
  // The limit slides with time. With reloads at 0, 30 and 50 s, an end at 55 s finds three entries
  // and leaves the page as it is, while one at 61 s finds two and reloads.
  std::erase_if(page_reloads_, [&](auto at) { return now - at > kReloadWindow; });
  if (!view_ || page_reloads_.size() >= kMaxReloads) return;
  page_reloads_.push_back(now);
  logger()->info("reloading the page after its process ended");
  // From here on a close request asks the page again instead of closing the window directly.
  web_process_gone_ = false;
  webkit_web_view_reload(view_);
}

void Shell::session_bus_closed() {
  logger()->warn("the session bus closed: the page saves its buffers, the program goes on");
  emit("session:bus-closed", nullptr);
}

// Called after the main loop has ended and before the workers are joined. The flag makes
// pick_folder fail at once, and destroying the window closes its dialogs, which then answer with
// an error. A command waiting for one can finish, and the join does not wait for it.
void Shell::shut_down() {
  shut_down_ = true;
  closing_ = true;
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Closes the window without asking the page. gtk_widget_destroy sends no delete-event, so
// on_close_request does not run again. A second call finds no timer and no window and has nothing
// to do.
void Shell::close_now() {
  if (close_timer_) {
    g_source_remove(close_timer_);
    close_timer_ = 0;
  }
  closing_ = true;
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// ---- AppHandle -------------------------------------------------------------

void Shell::push_to_page(std::string message) {
  {
    std::lock_guard lock(outbox_mu_);
    outbox_.push_back(std::move(message));
    // The message that found the outbox empty has queued a job, and that job takes this one along.
    // Five messages pushed before the main loop gets its turn make one job and one script.
    if (outbox_.size() > 1) return;
  }
  // A streamed answer sends thousands of pieces: one script for all that
  // wait, not one each, or the page spends its time starting scripts.
  post_to_main([this] {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(outbox_mu_);
      // Swapping keeps the lock short and leaves the outbox empty, so the next message queues a
      // job again.
      batch.swap(outbox_);
    }
    // Tested after the swap: with the view gone the batch is dropped, but the outbox does not stay
    // full.
    if (!view_) return;
    // Hands the messages to the page's receiver in order. If the page has not installed it yet,
    // the batch is lost. The try around each call keeps one failing message from stopping those
    // after it.
    std::string script = "(r=>{if(!r)return;";
    // Dumped as JSON, the message becomes a quoted and escaped string literal, so quotes and line
    // breaks in it cannot end the script's string.
    for (const auto& m : batch) script += "try{r(" + json(m).dump() + ")}catch(e){console.error(e)}";
    script += "})(window.__nbBridgeReceive)";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void Shell::emit(std::string_view event, const json& payload) { push_to_page(bridge::event_message(event, payload)); }

// Asks the user for a folder and answers with its path, with nothing after a cancel, or with an
// error when the window is gone. May be called from any thread, as the chooser is shown on the
// main thread either way. Unlike the page's own dialog operations it records nothing as handed
// over.
void Shell::pick_folder(const std::string& title, std::function<void(FolderAnswer)> done) {
  if (shut_down_) return done(nb_core::fail(dialogs::kChannelClosed));
  auto show = [this, title, done = std::move(done)]() mutable {
    // Once the program shuts down no dialog can be answered any more.
    if (shut_down_ || !window_) return done(nb_core::fail(dialogs::kChannelClosed));
    // Without a start folder the chooser opens on its recent files, where no
    // folder can be chosen.
    json args{{"title", title}, {"directory", true}, {"defaultPath", g_get_home_dir()}};
    dialogs::open(window_, args, [done = std::move(done)](commands::Reply r) {
      if (!r) return done(nb_core::fail(dialogs::kChannelClosed));
      // A folder without a local path (an empty answer) counts as a cancel.
      if (!r->is_string() || r->get_ref<const std::string&>().empty()) return done(std::nullopt);
      done(std::filesystem::path(r->get<std::string>()));
    });
  };
  if (on_main_thread()) {
    show();
  } else {
    post_to_main(std::move(show));
  }
}

// Takes the path or list of paths from a dialog's reply or a drop. Null and other types add
// nothing, and neither does a call before main has set the list.
void Shell::record_handed_over(const json& paths) {
  if (!handed_over_) return;
  if (paths.is_string()) handed_over_->add(paths.get<std::string>());
  if (paths.is_array())
    for (const auto& p : paths)
      if (p.is_string()) handed_over_->add(p.get<std::string>());
}

// Replaces the whole menu bar, so it can be called again with other labels. From another thread it
// posts itself to the main thread and reports success at once; an error there does not reach the
// caller.
nb_core::Status Shell::set_app_menu(const menu::MenuLabels& labels) {
  if (!on_main_thread()) {
    post_to_main([this, labels] { (void)set_app_menu(labels); });
    return {};
  }
  // The old bar was destroyed with the window, so this test also keeps menu_.bar from being used
  // after that.
  if (!window_ || !box_) return nb_core::fail("the window is gone");
  auto* handler = new MenuClick([this](std::string_view id) { on_menu_item(id); });
  MenuBar next = build_menu_bar(labels, handler);
  // The menu items hold a bare pointer to the handler, so it is tied to the bar and deleted with
  // it.
  g_object_set_data_full(G_OBJECT(next.bar), "nb-menu-click", handler,
                         [](gpointer p) { delete static_cast<MenuClick*>(p); });
  if (menu_.bar) gtk_widget_destroy(menu_.bar);
  if (menu_.accel) {
    // The window holds its own reference to the group, so it has to let go of it as well.
    gtk_window_remove_accel_group(window_, menu_.accel);
    g_object_unref(menu_.accel);
  }
  // Takes over the reference to the new accelerator group, which the next call or the destructor
  // releases.
  menu_ = next;
  gtk_window_add_accel_group(window_, menu_.accel);
  gtk_box_pack_start(GTK_BOX(box_), menu_.bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box_), menu_.bar, 0);
  // The first bar would also be shown by setup; one that replaces it in a visible window needs
  // this call.
  gtk_widget_show_all(menu_.bar);
  return {};
}

// Carries out a clicked menu item. Editing ids become commands of the web view, "minimize" and
// "zoom" act on the window, and other ids go on to menu::handle_menu_event. An editing or window
// id counts as handled even when its view or window is gone.
void Shell::on_menu_item(std::string_view id) {
  static constexpr std::pair<std::string_view, const char*> kEditing[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (auto [name, command] : kEditing) {
    if (id == name) {
      if (view_) webkit_web_view_execute_editing_command(view_, command);
      return;
    }
  }
  if (id == "minimize") {
    if (window_) gtk_window_iconify(window_);
    return;
  }
  if (id == "zoom") {
    if (window_) gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_) : gtk_window_maximize(window_);
    return;
  }
  menu::handle_menu_event(*this, id);
}

}  // namespace nimbra::shell
