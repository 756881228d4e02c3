/*
 * Shows native open, save and message dialogs and reports the user's choice later through a reply
 * callback. Each entry point builds its GTK widget from the JSON arguments, stores the callback
 * and a function that reads the answer in a Pending, and returns once the dialog is shown, without
 * waiting. The response signal then reads the answer, destroys the dialog and replies, in that
 * order. The dialog owns the Pending until that signal takes it over, so every path out of a
 * dialog ends in a reply or in the destructor's error.
 */
#include "shell/dialogs.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace nimbra::shell::dialogs {

namespace {

using json = nlohmann::ordered_json;

// A missing key and a value of another type both give the fallback. An empty string that is
// present is returned as it is, so "title": "" does not bring back the default title.
std::string str(const json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// GIO gives null for a file without a local path, which becomes an empty string here. The
// reference to f stays with the caller.
std::string take_path(GFile* f) {
  char* p = g_file_get_path(f);
  std::string s = p ? p : "";
  g_free(p);
  return s;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    // A new filter has a floating reference that the chooser takes over when it is added, so it is
    // not released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str(f, "name").c_str());
    if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
      for (const auto& ext : *e) {
        if (!ext.is_string()) continue;
        // "png" becomes "*.png". A lone "*" is kept, since "*.*" would hide names without a dot.
        std::string pattern = ext.get<std::string>() == "*" ? "*" : "*." + ext.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What a dialog owes its caller. It lives as long as the dialog, so a dialog
// destroyed without an answer (closed with its parent window, say) answers
// "channel closed" instead of leaving the caller waiting for ever.
struct Pending {
  // Still set means the caller has not been answered; the destructor relies on this.
  commands::ReplyFn done;
  // Reads the answer from the dialog before it is destroyed.
  std::function<json(GtkDialog*, gint response, const Pending&)> read;
  // The dialog's options are copied here because the JSON arguments may be gone by the time the
  // user responds.
  bool multiple = false;
  std::string ok_label, cancel_label;

  ~Pending() {
    if (done) done(std::unexpected(json(kChannelClosed)));
  }
  void answer(json result) {
    // Moved out and cleared before the call, because a moved-from callable is not guaranteed to be
    // empty and the destructor would otherwise be able to answer again.
    auto d = std::move(done);
    done = nullptr;
    d(std::move(result));
  }
};

constexpr const char* kPendingKey = "nb-pending";

// Shows `d` and answers `p` from its response; `d` owns `p` until then.
void show_and_answer(GtkWidget* d, Pending* p) {
  gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
  g_object_set_data_full(G_OBJECT(d), kPendingKey, p, [](gpointer x) { delete static_cast<Pending*>(x); });
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     // Stealing takes the Pending without running the deleter set above, so it is
                     // freed once, at the end of this handler. A second response finds nothing and
                     // returns.
                     std::unique_ptr<Pending> p(static_cast<Pending*>(g_object_steal_data(G_OBJECT(d), kPendingKey)));
                     if (!p) return;
                     // The selection has to be read while the widget exists, and the reply comes
                     // after the destroy so that the caller runs with the dialog already gone.
                     json result = p->read(d, response, *p);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     p->answer(std::move(result));
                   }),
                   nullptr);
  gtk_widget_show(d);
}

GtkWidget* chooser(GtkWindow* parent, const json& args, GtkFileChooserAction action, const char* accept,
                   const char* fallback_title) {
  GtkWidget* d = gtk_file_chooser_dialog_new(str(args, "title", fallback_title).c_str(), parent, action, "_Cancel",
                                             GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  add_filters(GTK_FILE_CHOOSER(d), args);
  return d;
}

}  // namespace

void open(GtkWindow* parent, const json& args, commands::ReplyFn done) {
  bool directory = flag(args, "directory");
  GtkWidget* d = chooser(parent, args, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                         "_Open", directory ? "Choose a folder" : "Open");
  auto* p = new Pending{std::move(done)};
  p->multiple = flag(args, "multiple");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), p->multiple);
  if (auto def = str(args, "defaultPath"); !def.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), def.c_str());
  // Cancelling or closing the window answers null. With multiple set the answer is an array even
  // for one file, ["/a/b.txt"]; without it, the plain string "/a/b.txt".
  p->read = [](GtkDialog* d, gint response, const Pending& p) -> json {
    if (response != GTK_RESPONSE_ACCEPT) return nullptr;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
    std::vector<std::string> paths;
    for (GSList* l = files; l; l = l->next) paths.push_back(take_path(G_FILE(l->data)));
    // The caller owns both the list and the references in it, so both are released once the paths
    // are copied.
    g_slist_free_full(files, g_object_unref);
    if (p.multiple) return paths;
    return paths.empty() ? json(nullptr) : json(paths.front());
  };
  show_and_answer(d, p);
}

void save(GtkWindow* parent, const json& args, commands::ReplyFn done) {
  GtkWidget* d = chooser(parent, args, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "Save");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  if (auto def = str(args, "defaultPath"); !def.empty()) {
    GFile* f = g_file_new_for_path(def.c_str());
    GFile* parent_dir = g_file_get_parent(f);
    char* base = g_file_get_basename(f);
    // "/home/me/notes.md" opens /home/me with notes.md filled in. If that folder does not exist,
    // the name is still suggested. The root has no parent, hence the null checks.
    if (parent_dir && g_file_query_exists(parent_dir, nullptr))
      gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(d), parent_dir, nullptr);
    if (base) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), base);
    g_free(base);
    if (parent_dir) g_object_unref(parent_dir);
    g_object_unref(f);
  }
  auto* p = new Pending{std::move(done)};
  p->read = [](GtkDialog* d, gint response, const Pending&) -> json {
    if (response != GTK_RESPONSE_ACCEPT) return nullptr;
    GFile* f = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
    if (!f) return nullptr;
    json result = take_path(f);
    g_object_unref(f);
    return result;
  };
  show_and_answer(d, p);
}

void message(GtkWindow* parent, const json& args, commands::ReplyFn done) {
  std::string kind = str(args, "kind", "info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  std::string buttons = str(args, "buttons");
  auto* p = new Pending{std::move(done)};
  // Either custom label overrides "buttons", and the one left out gets its Yes/No default: okLabel
  // "Delete" alone gives Delete and No.
  bool has_ok = args.contains("okLabel"), has_cancel = args.contains("cancelLabel");
  if (has_ok || has_cancel || buttons == "YesNo") {
    p->ok_label = str(args, "okLabel", "Yes");
    p->cancel_label = str(args, "cancelLabel", "No");
  } else if (buttons == "OkCancel") {
    p->ok_label = "Ok";
    p->cancel_label = "Cancel";
  } else {
    // An empty cancel_label marks a dialog with one button; the button setup and the answer below
    // both test it.
    p->ok_label = "Ok";
  }
  // The text goes through "%s" so that a percent sign in the message is not taken as a format.
  GtkWidget* d =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", str(args, "message").c_str());
  if (auto title = str(args, "title"); !title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  if (!p->cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(d), p->cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), p->ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  // The answer is the label of the chosen button, not a boolean. Closing the window counts as
  // cancel, giving "No" for YesNo, but "Ok" when there is only one button.
  p->read = [](GtkDialog*, gint response, const Pending& p) -> json {
    bool ok = response == GTK_RESPONSE_OK || p.cancel_label.empty();
    return ok ? p.ok_label : p.cancel_label;
  };
  show_and_answer(d, p);
}

}  // namespace nimbra::shell::dialogs
