#pragma once
// Native dialogs for the page's shell operations. Each runs without blocking
// the main loop and answers through `done` exactly once, on the main thread:
// with the user's answer, or with the error "channel closed" when the dialog
// is destroyed without one (it closes with its parent window).

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace nimbra::shell::dialogs {

inline constexpr const char* kChannelClosed = "channel closed";

// Arguments: title, multiple, directory, defaultPath, filters [{name, extensions}].
// Reply: the chosen path, a list of paths when `multiple`, or null.
void open(GtkWindow* parent, const nlohmann::ordered_json& args, commands::ReplyFn done);

// Arguments: title, defaultPath, filters. Reply: the chosen path or null.
void save(GtkWindow* parent, const nlohmann::ordered_json& args, commands::ReplyFn done);

// Arguments: message, title, kind ("info", "warning", "error"), buttons
// ("YesNo", "OkCancel" or "Ok"), okLabel, cancelLabel. Giving either label
// shows two buttons, the cancel label defaulting to "No" and the OK label to
// "Yes". Reply: the label of the button pressed (the cancel label, or the only
// label, when the dialog is dismissed).
void message(GtkWindow* parent, const nlohmann::ordered_json& args, commands::ReplyFn done);

}  // namespace nimbra::shell::dialogs
