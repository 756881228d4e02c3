// set_app_menu_locale: the application menu rebuilt in the page's language.

#include "app/menu.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"

namespace nimbra::commands {

void register_menu_commands(Table& t) {
  t.add(
      "set_app_menu_locale",
      [](const Call& c) -> Reply {
        auto raw = c.args.get<nlohmann::ordered_json>("labels");
        auto labels = menu::decode_labels(raw);
        // Labels that do not decode count as a bad argument and throw before the menu is touched.
        // A failure while the menu is being set comes back as a rejection with a plain text
        // instead.
        if (!labels) throw ArgError("labels", labels.error());
        auto r = menu::set_app_menu_locale(c.app, *labels);
        if (!r) return std::unexpected(nlohmann::ordered_json(r.error()));
        return nullptr;
      },
      Mode::Inline);
}

}  // namespace nimbra::commands
