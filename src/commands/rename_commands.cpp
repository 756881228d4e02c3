// move_path_to, rename_path, rename_area, rename_project: each one vault
// operation at a time, its links rewritten.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "vault_ops/operation_lock.hpp"
#include "vault_ops/rename.hpp"

namespace nimbra::commands {

void register_rename_commands(Table& t) {
  // Captures nothing and is copied into each handler, because the handlers outlive this function;
  // a capture by reference would dangle.
  auto reply = [](nb_core::Result<rename::RenameResult> r) -> Reply {
    if (!r) return std::unexpected(err(r.error()));
    return rename::to_json(*r);
  };
  t.add("move_path_to", [reply](const Call& c) -> Reply {
    auto from = c.args.get<std::string>("from");
    auto dest_parent = c.args.get<std::string>("destParent");
    // Optional: without it, move_path_to gets an empty optional and only the new parent is named
    // by the page.
    auto new_name = c.args.opt<std::string>("newName");
    // The arguments are read before the operation starts, so a bad one fails the call without
    // entering it. The rename and the building of its reply both run inside, and the same pattern
    // holds for the three commands below.
    return vault_ops::with_operation([&] { return reply(rename::move_path_to(c.state, from, dest_parent, new_name)); });
  });
  t.add("rename_path", [reply](const Call& c) -> Reply {
    auto from = c.args.get<std::string>("from");
    auto to_name = c.args.get<std::string>("toName");
    return vault_ops::with_operation([&] { return reply(rename::rename_path(c.state, from, to_name)); });
  });
  t.add("rename_area", [reply](const Call& c) -> Reply {
    auto name = c.args.get<std::string>("name");
    auto new_name = c.args.get<std::string>("newName");
    return vault_ops::with_operation([&] { return reply(rename::rename_area(c.state, name, new_name)); });
  });
  t.add("rename_project", [reply](const Call& c) -> Reply {
    auto folder = c.args.get<std::string>("folder");
    auto new_name = c.args.get<std::string>("newName");
    return vault_ops::with_operation([&] { return reply(rename::rename_project(c.state, folder, new_name)); });
  });
}

}  // namespace nimbra::commands
