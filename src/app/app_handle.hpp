#pragma once
// What command bodies and background tasks may ask of the shell: emitting events
// to the page and the platform services (opener, dialogs). The GTK shell
// implements it; tests use a recording implementation.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nimbra {

namespace menu {
struct MenuLabels;
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the page. Never blocks on the UI thread, so it may be
  // called while holding the vault lock.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Delivers one channel message to the page (the text of
  // bridge::channel_message or channel_end), after every text sent before it;
  // never blocks.
  virtual void send_channel(std::string text) = 0;

  // Opens a URL with the user's default application; returns without waiting.
  // The error is the opener's message alone. The desktop's own opener (GIO)
  // unless a test provides another.
  virtual nb_core::Status open_url(const std::string& url);

  // Opens a file or folder, given as an absolute path's text, with its default
  // application; returns without waiting. The desktop's own opener (GIO) unless
  // a shell or a test provides another.
  virtual nb_core::Status open_path(const std::string& path);

  // Shows an item selected in a file-manager window (or opens its folder when
  // no file manager answers).
  virtual nb_core::Status reveal_path(const std::filesystem::path& path);

  // What a folder dialog answers: the folder, nothing when cancelled (or when
  // the answer is no local path), or "channel closed" when the dialog went away
  // without an answer.
  using FolderAnswer = nb_core::Result<std::optional<std::filesystem::path>>;

  // Asks the user for a folder and returns at once; `done` gets the answer
  // once, later, on any thread. No thread waits while the dialog is open.
  virtual void pick_folder(const std::string& title, std::function<void(FolderAnswer)> done) = 0;

  // Builds the application menu with `labels` and installs it in place of the
  // current one, which stays when building fails.
  virtual nb_core::Status set_app_menu(const menu::MenuLabels& labels) = 0;
};

}  // namespace nimbra
