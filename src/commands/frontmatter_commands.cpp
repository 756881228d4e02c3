// Reading and writing one front-matter key of a note from the page.

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/frontmatter_commands.hpp"
#include "commands/registry.hpp"
#include "nb_vault/frontmatter.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/watcher.hpp"
#include "vault_ops/own_write.hpp"

namespace fs = std::filesystem;

namespace nimbra::commands {
// Runs wholly inside `with_vault`, on the opened vault's directory. A path the checks refuse
// returns their error unchanged, while a failed read gets the command name and the absolute path
// in front of its message.
nb_core::Result<std::optional<std::string>> read_frontmatter_field(AppState& state, const std::string& rel,
                                                                   const std::string& key) {
  return state.with_vault([&](OpenVault& v) -> nb_core::Result<std::optional<std::string>> {
    auto resolved = nb_vault::path_safety::resolve_relative(v.dir, rel);
    if (!resolved) return nb_core::fail(resolved.error());
    const fs::path* abs = &resolved->abs;
    auto value = nb_vault::frontmatter::read_frontmatter_field(v.dir, *abs, key);
    if (!value) return nb_core::fail("read_frontmatter_field {}: {}", abs->string(), value.error().message());
    // A note without the key is still a success here: the optional comes back empty and the
    // handler turns it into null.
    return std::move(*value);
  });
}

// The whole new text of the note is built first and written second, so an error while setting the
// field leaves the file as it was.
nb_core::Status write_frontmatter_field(AppHandle& app, AppState& state, const std::string& given,
                                        const std::string& key, const std::string& value) {
  std::string rel;  // the key of the note, whatever form the page gave
  auto written = state.with_vault([&](OpenVault& v) -> nb_core::Status {
    auto resolved = nb_vault::path_safety::resolve_relative(v.dir, given);
    if (!resolved) return nb_core::fail(resolved.error());
    // Assigned inside the lambda but used after it: the event below must name the note by its
    // resolved key, not by the form in `given`.
    rel = resolved->key;
    const fs::path* abs = &resolved->abs;
    auto failed = [&](const auto& e) {
      return nb_core::fail("write_frontmatter_field {}: {}", abs->string(), e.message());
    };
    auto text = nb_vault::frontmatter::text_with_field(v.dir, *abs, key, value);
    if (!text) return failed(text.error());
    // `bytes` and the `write` callback use the same `*text`. They must stay the same, since the
    // program's own write is recognised by what it announces here.
    auto own = vault_ops::write_own(v, {.abs = *abs,
                                        .rel = rel,
                                        .bytes = *text,
                                        .write = [&]() -> nb_core::Status {
                                          auto w = nb_vault::frontmatter::write_text(v.dir, *abs, *text);
                                          if (!w) return failed(w.error());
                                          return {};
                                        },
                                        .reindex_warning = "post-frontmatter-write reindex failed"});
    if (!own) return nb_core::fail(std::move(own.error()));
    return {};
  });
  // Nothing is emitted for a failed write. The event goes out after `with_vault` has returned, so
  // the vault is not held while the page is told.
  if (!written) return written;
  app.emit("vault:files-changed",
           nlohmann::ordered_json::array({nb_vault::VaultChange{rel, nb_vault::ChangeKind::Upsert}}));
  return {};
}

void register_frontmatter_commands(Table& t) {
  t.add("read_frontmatter_field", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto key = c.args.get<std::string>("key");
    auto r = read_frontmatter_field(c.state, path, key);
    if (!r) return std::unexpected(err(r.error()));
    // `r` holds an optional inside a result, and the error case is already gone here. A missing
    // key gives null, while a key with an empty value gives "", so the page can tell them apart.
    return *r ? nlohmann::ordered_json(**r) : nlohmann::ordered_json(nullptr);
  });
  t.add("write_frontmatter_field", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto key = c.args.get<std::string>("key");
    auto value = c.args.get<std::string>("value");
    return to_reply(write_frontmatter_field(c.app, c.state, path, key, value));
  });
}

}  // namespace nimbra::commands
