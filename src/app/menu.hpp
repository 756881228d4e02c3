#pragma once
// The application menu: its translatable labels, the program's own items and
// what a click on one of them sends to the page. The GTK shell builds the
// widgets from this; the back end attaches no behaviour beyond the events.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nimbra {
class AppHandle;
}

namespace nimbra::menu {

// Every visible text of the menu except the fixed title "Nimbra" of the
// application submenu. Defaults are English.
struct MenuLabels {
  std::string about = "About Nimbra";
  std::string check_updates = "Check for Updates\u2026";
  std::string settings = "Settings\u2026";
  std::string services = "Services";
  std::string hide = "Hide Nimbra";
  std::string hide_others = "Hide Others";
  std::string show_all = "Show All";
  std::string quit = "Quit Nimbra";
  std::string edit = "Edit";
  std::string undo = "Undo";
  std::string redo = "Redo";
  std::string cut = "Cut";
  std::string copy = "Copy";
  std::string paste = "Paste";
  std::string select_all = "Select All";
  std::string vault = "Vault";
  std::string vault_scan = "Scan Vault";
  std::string vault_reveal = "Reveal Vault in Finder";
  std::string vault_stats = "Statistics\u2026";
  std::string vault_switch = "Switch Vault\u2026";
  std::string window = "Window";
  std::string minimize = "Minimize";
  std::string zoom = "Zoom";
  std::string open_ki_chat = "AI Chat";

  bool operator==(const MenuLabels&) const = default;
};

// The record's fields with their JSON keys, in declaration order.
struct LabelField {
  std::string_view key;
  std::string MenuLabels::*field;
};
extern const std::array<LabelField, 24> kLabelFields;

// Reads the record from JSON: missing keys keep their default, unknown keys
// are ignored. Fails with the reader's message when `value` is not an object
// or a field is not a string.
std::expected<MenuLabels, std::string> decode_labels(const nlohmann::ordered_json& value);

// One of the program's own items (the platform's editing and window items
// are built by the shell and emit nothing).
struct Item {
  std::string_view id;
  std::string MenuLabels::*label;
  std::string_view event;        // emitted on click with a null payload
  std::string_view accelerator;  // GTK accelerator text, empty for none
};
extern const std::array<Item, 9> kItems;

// The item with this id, or nothing.
const Item* find_item(std::string_view id);

// Forwards a click on the item `id` to the page; other ids are ignored.
void handle_menu_event(AppHandle& app, std::string_view id);

// Rebuilds the application menu with `labels`, replacing the current one;
// the current menu stays when that fails. The error is the shell's message.
std::expected<void, std::string> set_app_menu_locale(AppHandle& app, const MenuLabels& labels);

}  // namespace nimbra::menu
