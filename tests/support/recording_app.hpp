#pragma once
// An AppHandle for tests: records emitted events, opened URLs and installed menus.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/menu.hpp"

namespace nimbra::testing {

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
  }
  void send_channel(std::string text) override {
    std::lock_guard lock(mu);
    channel_texts.push_back(std::move(text));
  }
  nb_core::Status open_url(const std::string& url) override {
    std::lock_guard lock(mu);
    if (open_url_error) return nb_core::fail(*open_url_error);
    opened.push_back(url);
    return {};
  }
  void pick_folder(const std::string&, std::function<void(FolderAnswer)> done) override {
    if (hold_picks) {
      std::lock_guard lock(mu);
      held_picks.push_back(std::move(done));
      return;
    }
    if (pick_lost) return done(nb_core::fail("channel closed"));
    done(picked);
  }
  nb_core::Status open_path(const std::string& path) override {
    std::lock_guard lock(mu);
    if (opener_error) return nb_core::fail(*opener_error);
    opened_paths.push_back(path);
    return {};
  }
  nb_core::Status reveal_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mu);
    if (opener_error) return nb_core::fail(*opener_error);
    revealed.push_back(path);
    return {};
  }
  nb_core::Status set_app_menu(const menu::MenuLabels& labels) override {
    std::lock_guard lock(mu);
    menus.push_back(labels);
    return {};
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_named(std::string_view name) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
    for (auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> opened;
  std::vector<std::string> channel_texts;     // every channel message and end marker, in order
  std::optional<std::string> open_url_error;  // when set, open_url fails with it
  std::vector<menu::MenuLabels> menus;        // every menu installed, in order
  std::optional<std::filesystem::path> picked;
  bool pick_lost = false;   // when set, the folder dialog goes away without an answer
  bool hold_picks = false;  // when set, folder dialogs stay open until a test answers them
  std::vector<std::function<void(FolderAnswer)>> held_picks;
  std::vector<std::string> opened_paths;
  std::vector<std::filesystem::path> revealed;
  std::optional<std::string> opener_error;  // when set, open_path and reveal_path fail with it
};

}  // namespace nimbra::testing
