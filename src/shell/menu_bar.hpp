#pragma once
// The GTK menu bar of the window, built from the menu's labels. Items report
// clicks by id: the program's own ids (menu::kItems) and, for the platform's
// items, "undo", "redo", "cut", "copy", "paste", "select_all", "minimize", "zoom".
// Only the program's own items carry accelerators, so editing keys reach the page.

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "app/menu.hpp"

namespace nimbra::shell {

struct MenuBar {
  GtkWidget* bar = nullptr;
  GtkAccelGroup* accel = nullptr;  // owned reference
};

using MenuClick = std::function<void(std::string_view id)>;

// Builds the four submenus: "Nimbra" (fixed title), Edit, Vault, Window.
// `click` must outlive the menu.
MenuBar build_menu_bar(const menu::MenuLabels& labels, const MenuClick* click);

}  // namespace nimbra::shell
