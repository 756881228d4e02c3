/*
 * Turns a set of labels into a GTK menu bar with four submenus. A Builder carries the labels, the
 * click handler and the accelerator group through the construction. Each clickable item stores its
 * id on its own widget, and one shared callback reads that id back on activation and passes it to
 * the handler.
 */
#include "shell/menu_bar.hpp"

#include <string>

namespace nimbra::shell {

namespace {

struct Builder {
  const menu::MenuLabels& labels;
  const MenuClick* click;
  GtkAccelGroup* accel;

  static void activated(GtkMenuItem* item, gpointer data) {
    auto* click = static_cast<const MenuClick*>(data);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nb-menu-id"));
    if (id) (*click)(id);
  }

  GtkWidget* item(GtkWidget* menu, std::string_view id, const std::string& label, std::string_view accelerator = {}) {
    GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
    // Copied, because a string_view need not end in a null byte while the callback reads a C
    // string; the widget frees the copy.
    g_object_set_data_full(G_OBJECT(w), "nb-menu-id", g_strndup(id.data(), id.size()), g_free);
    g_signal_connect(w, "activate", G_CALLBACK(activated), const_cast<MenuClick*>(click));
    if (!accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(std::string(accelerator).c_str(), &key, &mods);
      // An accelerator that does not parse leaves `key` at 0, and the item then has no shortcut.
      if (key) gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    return w;
  }

  // Adds one of the program's own items. Its table entry holds the label as a pointer to a member
  // of MenuLabels, so the same entry serves any set of labels. `id` must be one that find_item
  // knows, since the entry is used directly.
  GtkWidget* own(GtkWidget* menu, std::string_view id) {
    const menu::Item* it = menu::find_item(id);
    return item(menu, id, labels.*(it->label), it->accelerator);
  }

  static void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

  GtkWidget* submenu(GtkWidget* bar, const std::string& title) {
    GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
  }
};

}  // namespace

MenuBar build_menu_bar(const menu::MenuLabels& labels, const MenuClick* click) {
  MenuBar out;
  out.accel = gtk_accel_group_new();
  out.bar = gtk_menu_bar_new();
  Builder b{labels, click, out.accel};

  // Services, Hide, Hide Others and Show All have no counterpart here and are left out.
  GtkWidget* app = b.submenu(out.bar, "Nimbra");
  b.own(app, "about_app");
  Builder::separator(app);
  b.own(app, "check_updates");
  Builder::separator(app);
  b.own(app, "open_settings");
  Builder::separator(app);
  b.own(app, "quit_app");

  GtkWidget* edit = b.submenu(out.bar, labels.edit);
  b.item(edit, "undo", labels.undo);
  b.item(edit, "redo", labels.redo);
  Builder::separator(edit);
  b.item(edit, "cut", labels.cut);
  b.item(edit, "copy", labels.copy);
  b.item(edit, "paste", labels.paste);
  b.item(edit, "select_all", labels.select_all);

  GtkWidget* vault = b.submenu(out.bar, labels.vault);
  b.own(vault, "vault_scan");
  b.own(vault, "vault_reveal");
  Builder::separator(vault);
  b.own(vault, "vault_stats");
  Builder::separator(vault);
  b.own(vault, "vault_switch");

  GtkWidget* window = b.submenu(out.bar, labels.window);
  b.item(window, "minimize", labels.minimize);
  b.item(window, "zoom", labels.zoom);
  Builder::separator(window);
  b.own(window, "open_ki_chat");
  return out;
}

}  // namespace nimbra::shell
