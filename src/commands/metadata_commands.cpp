// Commands over the vault's small metadata files: task order, tag metadata and
// area colours. Each loads its file afresh under the vault lock, changes it and
// saves it before the lock is released; a changing command writes the file
// even when nothing changed.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "metadata/area_metadata.hpp"
#include "metadata/context_metadata.hpp"
#include "metadata/meta_file.hpp"
#include "tasks/task_order.hpp"

namespace nimbra::commands {
namespace {

// The parentheses copy the value. Braces could be read as a list and wrap the record in an array
// of one element.
nlohmann::ordered_json reply_json(const nlohmann::ordered_json& v) { return nlohmann::ordered_json(v); }

// `orders`: an array of [tag, order] pairs, order an integer from 0 to 2^32-1.
std::vector<std::pair<std::string, uint32_t>> read_orders(const Args& args) {
  // Taken as raw JSON first, so that bad() can describe the value the page sent, whichever pair is
  // at fault.
  auto raw = args.get<nlohmann::ordered_json>("orders");
  auto bad = [&](const std::string& why) { return ArgError("orders", why + " (got " + describe_value(raw) + ")"); };
  if (!raw.is_array()) throw bad("expected an array of [tag, order] pairs");
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& pair : raw) {
    // The tests run left to right: pair[0] is looked at only once pair is known to be an array of
    // two. ["home", 3] passes this test; ["home"] and [3, "home"] do not.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
      throw bad("expected an array of [tag, order] pairs");
    auto order = meta_file::as_u32(pair[1]);
    // One bad order refuses the whole list. With [["a", 1], ["b", -1]] the throw comes before the
    // vault is locked, so the order of "a" is not changed either.
    if (!order) throw bad("order is not an integer from 0 to 4294967295");
    out.emplace_back(pair[0].get<std::string>(), *order);
  }
  return out;
}

// Runs load, change and save of the tag metadata under the vault lock and
// replies the record as written.
template <class Change>
Reply change_context_metadata(const Call& c, Change&& change) {
  // Load, change and save share one with_vault call. Were the lock released between them, two
  // changes could start from the same old record and the later save would drop the earlier change.
  return c.state.with_vault([&](OpenVault& v) -> Reply {
    auto record = context_metadata::load(v.root);
    change(record);
    // A failed save replies the error and not the record, so the page is never handed values that
    // were not saved.
    if (auto st = context_metadata::save(v.root, record); !st) return std::unexpected(err(st.error()));
    return reply_json(context_metadata::to_json(record));
  });
}

}  // namespace

void register_metadata_commands(Table& t) {
  t.add("get_task_order", [](const Call& c) -> Reply {
    return c.state.with_vault(
        [](OpenVault& v) -> Reply { return reply_json(task_order::to_json(task_order::load(v.root))); });
  });
  t.add("set_task_order", [](const Call& c) -> Reply {
    // The arguments are read before with_vault is called, so a bad one is refused without taking
    // the vault lock.
    auto key = c.args.get<std::string>("listKey");
    auto ids = c.args.get<std::vector<std::string>>("ids");
    return c.state.with_vault([&](OpenVault& v) -> Reply {
      auto record = task_order::load(v.root);
      task_order::set_order(record, key, ids);
      if (auto st = task_order::save(v.root, record); !st) return std::unexpected(err(st.error()));
      // Replies null, while the setters for tags and areas reply their whole record; a page that
      // wants the stored order back calls get_task_order.
      return nullptr;
    });
  });

  t.add("get_context_metadata", [](const Call& c) -> Reply {
    return c.state.with_vault(
        [](OpenVault& v) -> Reply { return reply_json(context_metadata::to_json(context_metadata::load(v.root))); });
  });
  t.add("set_context_emoji", [](const Call& c) -> Reply {
    auto tag = c.args.get<std::string>("tag");
    auto emoji = c.args.get<std::string>("emoji");
    // The lambda borrows tag and emoji by reference, which holds because change_context_metadata
    // runs it before it returns.
    return change_context_metadata(c, [&](auto& r) { context_metadata::set_emoji(r, tag, emoji); });
  });
  t.add("set_context_icon", [](const Call& c) -> Reply {
    auto tag = c.args.get<std::string>("tag");
    auto icon = c.args.get<std::string>("icon");
    return change_context_metadata(c, [&](auto& r) { context_metadata::set_icon(r, tag, icon); });
  });
  t.add("register_context", [](const Call& c) -> Reply {
    auto tag = c.args.get<std::string>("tag");
    return change_context_metadata(c, [&](auto& r) { context_metadata::register_tag(r, tag); });
  });
  t.add("set_context_orders", [](const Call& c) -> Reply {
    auto orders = read_orders(c.args);
    // The whole list shares one load and one save, so five pairs cost one file write. A tag listed
    // twice is set twice, in the order sent.
    return change_context_metadata(c, [&](auto& r) {
      for (const auto& [tag, order] : orders) context_metadata::set_order(r, tag, order);
    });
  });

  t.add("get_area_metadata", [](const Call& c) -> Reply {
    return c.state.with_vault(
        [](OpenVault& v) -> Reply { return reply_json(area_metadata::to_json(area_metadata::load(v.root))); });
  });
  t.add("set_area_color", [](const Call& c) -> Reply {
    auto name = c.args.get<std::string>("name");
    auto color = c.args.get<std::string>("color");
    // The same load, change and save under one lock as in change_context_metadata, which cannot
    // serve here because it is tied to the tag metadata file.
    return c.state.with_vault([&](OpenVault& v) -> Reply {
      auto record = area_metadata::load(v.root);
      area_metadata::set_color(record, name, color);
      if (auto st = area_metadata::save(v.root, record); !st) return std::unexpected(err(st.error()));
      return reply_json(area_metadata::to_json(record));
    });
  });
}

}  // namespace nimbra::commands
