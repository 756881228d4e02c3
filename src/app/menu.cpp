/*
 * Turns translated texts into menu labels and clicked item ids into page events. Two constant
 * tables drive it: one ties JSON keys to label members for decoding, the other ties an item id to
 * a label member, an event and an accelerator. Both hold member pointers instead of text, so they
 * fit whichever MenuLabels record is in use. The functions keep no state of their own; menu and
 * events go through the AppHandle.
 */
#include "app/menu.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "nb_core/json_kind.hpp"

namespace nimbra::menu {

// Decoding goes through this table alone, so a label without a row here would keep its default.
// The size is part of the type: a row too many does not compile, a row too few leaves an empty key
// with a null member pointer at the end.
const std::array<LabelField, 24> kLabelFields = {{
    {"about", &MenuLabels::about},
    {"checkUpdates", &MenuLabels::check_updates},
    {"settings", &MenuLabels::settings},
    {"services", &MenuLabels::services},
    {"hide", &MenuLabels::hide},
    {"hideOthers", &MenuLabels::hide_others},
    {"showAll", &MenuLabels::show_all},
    {"quit", &MenuLabels::quit},
    {"edit", &MenuLabels::edit},
    {"undo", &MenuLabels::undo},
    {"redo", &MenuLabels::redo},
    {"cut", &MenuLabels::cut},
    {"copy", &MenuLabels::copy},
    {"paste", &MenuLabels::paste},
    {"selectAll", &MenuLabels::select_all},
    {"vault", &MenuLabels::vault},
    {"vaultScan", &MenuLabels::vault_scan},
    {"vaultReveal", &MenuLabels::vault_reveal},
    {"vaultStats", &MenuLabels::vault_stats},
    {"vaultSwitch", &MenuLabels::vault_switch},
    {"window", &MenuLabels::window},
    {"minimize", &MenuLabels::minimize},
    {"zoom", &MenuLabels::zoom},
    {"openKiChat", &MenuLabels::open_ki_chat},
}};

// Ids must be unique, as the lookup stops at the first match.
const std::array<Item, 9> kItems = {{
    {"about_app", &MenuLabels::about, "menu://about", ""},
    {"check_updates", &MenuLabels::check_updates, "menu://check-updates", ""},
    {"open_settings", &MenuLabels::settings, "menu://settings", "<Primary>comma"},
    {"quit_app", &MenuLabels::quit, "menu://quit", "<Primary>q"},
    {"vault_scan", &MenuLabels::vault_scan, "menu://vault-scan", "<Primary>r"},
    {"vault_reveal", &MenuLabels::vault_reveal, "menu://vault-reveal", ""},
    {"vault_stats", &MenuLabels::vault_stats, "menu://vault-stats", ""},
    {"vault_switch", &MenuLabels::vault_switch, "menu://vault-switch", ""},
    {"open_ki_chat", &MenuLabels::open_ki_chat, "menu://open-ki-chat", "<Primary><Shift>k"},
}};

std::expected<MenuLabels, std::string> decode_labels(const nlohmann::ordered_json& value) {
  if (!value.is_object())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct MenuLabels", nb_core::describe_json_value(value)));
  MenuLabels labels;
  for (const auto& f : kLabelFields) {
    auto it = value.find(f.key);
    if (it == value.end()) continue;
    // A key that is present must hold a string: {"quit": null} fails, while {} leaves "Quit
    // Nimbra" in place.
    if (!it->is_string())
      return std::unexpected(fmt::format("invalid type: {}, expected a string", nb_core::describe_json_value(*it)));
    labels.*f.field = it->get<std::string>();
  }
  return labels;
}

const Item* find_item(std::string_view id) {
  for (const auto& item : kItems)
    if (item.id == id) return &item;
  // A hit points into the constant table, so callers may keep it and never free it.
  return nullptr;
}

void handle_menu_event(AppHandle& app, std::string_view id) {
  if (const Item* item = find_item(id)) app.emit(item->event, nullptr);
}

std::expected<void, std::string> set_app_menu_locale(AppHandle& app, const MenuLabels& labels) {
  auto r = app.set_app_menu(labels);
  if (!r) return std::unexpected(r.error().message());
  return {};
}

}  // namespace nimbra::menu
