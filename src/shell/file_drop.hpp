#pragma once
// Files dragged onto the window from a file manager. Left to the web view, such
// a drop would reach the page without the files' paths; instead the shell takes
// over every drag that comes from outside the program and carries a URI list,
// and reports it to the page as "window:drag-drop" events:
//   {type: "enter", paths, position}   the drag entered the view
//   {type: "over", position}           the pointer moved over the view
//   {type: "drop", paths, position}    the files were dropped
//   {type: "leave"}                    the drag left the view without a drop
// `paths` are the absolute local paths of the dragged files (other URLs are
// left out); `position` is {x, y} in the view's coordinates. Drags that start
// inside the page (text, images) stay the web view's own.

#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace nimbra::shell::file_drop {

inline constexpr const char* kDragDropEvent = "window:drag-drop";

using Emit = std::function<void(const nlohmann::ordered_json& payload)>;

// Installs the handlers on `view`; they live as long as the widget.
void attach(GtkWidget* view, Emit emit);

}  // namespace nimbra::shell::file_drop
