#include "shell/file_drop.hpp"

#include <string>
#include <vector>

#include "app/open_files.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::shell::file_drop {

namespace {

using json = nlohmann::ordered_json;

// One outside file drag over the view. GTK sends "drag-leave" right before
// "drag-drop", so a leave is reported from an idle callback that the drop
// cancels. The URI list is fetched twice: once to announce the drag, once for
// the drop; both answers arrive asynchronously.
struct DragState {
  enum class Phase { idle, announcing, over, dropping };

  Emit emit;
  GdkDragContext* context = nullptr;  // the drag taken over (a reference is held)
  Phase phase = Phase::idle;
  bool announced = false;  // "enter" has been sent
  int pending_data = 0;    // URI list requests not yet answered
  guint leave_idle = 0;
  double x = 0, y = 0;

  ~DragState() {
    if (leave_idle) g_source_remove(leave_idle);
    if (context) g_object_unref(context);
  }

  bool owns(GdkDragContext* c) const { return context && context == c; }

  void take(GdkDragContext* c) {
    if (context != c) {
      if (context) g_object_unref(context);
      context = GDK_DRAG_CONTEXT(g_object_ref(c));
      pending_data = 0;
    }
    phase = Phase::announcing;
    announced = false;
  }

  // The drag is over; the context is kept until its last data request is answered.
  void finish() {
    phase = Phase::idle;
    announced = false;
    if (pending_data == 0 && context) {
      g_object_unref(context);
      context = nullptr;
    }
  }

  void cancel_leave() {
    if (leave_idle) g_source_remove(leave_idle);
    leave_idle = 0;
  }

  json position() const { return {{"x", x}, {"y", y}}; }
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag to take over: started by another program and offering a URI list.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

json local_paths(GtkSelectionData* data) {
  std::vector<std::string> urls;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) urls.emplace_back(*u);
  g_strfreev(uris);
  json paths = json::array();
  for (const auto& p : open_files::urls_to_paths(urls)) paths.push_back(nb_core::unicode::lossy_utf8(p.native()));
  return paths;
}

void request_uris(GtkWidget* view, DragState& s, guint time) {
  ++s.pending_data;
  gtk_drag_get_data(view, s.context, uri_list(), time);
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, DragState* s) {
  if (!s->owns(context) || s->phase == DragState::Phase::idle) {
    if (!is_outside_file_drag(context)) return FALSE;
    s->take(context);
    s->x = x, s->y = y;
    request_uris(view, *s, time);
  } else {
    s->cancel_leave();
    s->x = x, s->y = y;
    if (s->announced) s->emit({{"type", "over"}, {"position", s->position()}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, DragState* s) {
  if (!s->owns(context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (s->phase == DragState::Phase::idle || s->phase == DragState::Phase::dropping) return;
  s->cancel_leave();
  s->leave_idle = g_idle_add(
      [](gpointer p) -> gboolean {
        auto* s = static_cast<DragState*>(p);
        s->leave_idle = 0;
        if (s->announced) s->emit({{"type", "leave"}});
        s->finish();
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, DragState* s) {
  if (!s->owns(context) || s->phase == DragState::Phase::idle) {
    if (!is_outside_file_drag(context)) return FALSE;
    s->take(context);
  }
  s->cancel_leave();
  s->phase = DragState::Phase::dropping;
  s->x = x, s->y = y;
  request_uris(view, *s, time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             DragState* s) {
  if (!s->owns(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  if (s->pending_data > 0) --s->pending_data;
  switch (s->phase) {
    case DragState::Phase::announcing:
      s->emit({{"type", "enter"}, {"paths", local_paths(data)}, {"position", s->position()}});
      s->announced = true;
      s->phase = DragState::Phase::over;
      break;
    case DragState::Phase::dropping:
      // The answer to the announcing request can arrive after the drop began;
      // the drop is reported with the answer to its own request, the last one.
      if (s->pending_data > 0) break;
      if (!s->announced) s->emit({{"type", "enter"}, {"paths", local_paths(data)}, {"position", s->position()}});
      s->emit({{"type", "drop"}, {"paths", local_paths(data)}, {"position", s->position()}});
      gtk_drag_finish(context, TRUE, FALSE, time);
      s->finish();
      break;
    case DragState::Phase::over:
      break;
    case DragState::Phase::idle:  // an answer that came after the drag left
      s->finish();
      break;
  }
}

}  // namespace

void attach(GtkWidget* view, Emit emit) {
  auto* state = new DragState{};
  state->emit = std::move(emit);
  g_object_set_data_full(G_OBJECT(view), "nb-file-drop", state, [](gpointer p) { delete static_cast<DragState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace nimbra::shell::file_drop
