// The buffer-journal commands. They copy the vault root (holding the vault lock
// only for the copy) and work on that copy, so a listing with its settle pause
// never holds up other vault commands.

#include <string>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "indexing/reindex.hpp"
#include "metadata/buffer_journal.hpp"
#include "nb_vault/path_safety.hpp"

namespace nimbra::commands {
namespace {

inline constexpr const char* kNoVaultOpenDe = "kein Vault offen";

}  // namespace

void register_journal_commands(Table& t) {
  t.add("journal_write", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("relPath");
    auto content = c.args.get<std::string>("content");
    auto saved_hash = opt_u32_arg(c.args, "savedHash");
    auto root = c.state.vault_root();
    if (!root) return nullptr;
    // The note path is checked like every vault path, so that no entry can
    // later make a listing read a file outside the vault.
    if (auto checked = nb_vault::path_safety::sanitize_relative(*root, rel); !checked)
      return std::unexpected(err(checked.error()));
    return to_reply(buffer_journal::write(*root, rel, content, saved_hash));
  });
  t.add("journal_clear", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("relPath");
    // The recovery dialog's discard: the user threw the text away.
    const bool discard = c.args.opt<bool>("discard").value_or(false);
    // What was saved into a vault folder that is no longer at its path is not
    // at the note's path: the entry stays until it is.
    auto where = c.state.with_vault([](OpenVault& v) -> nb_core::Result<std::pair<std::filesystem::path, bool>> {
      return std::pair(v.root, v.dir.at_its_path());
    });
    if (!where) return nullptr;
    return to_reply(buffer_journal::clear(where->first, rel, {.discard = discard, .own = where->second}));
  });
  t.add("journal_list_pending", [](const Call& c) -> Reply {
    auto root = c.state.vault_root();
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (!root) return out;
    for (const auto& e : buffer_journal::list_pending(*root)) out.push_back(buffer_journal::to_json(e));
    return out;
  });
  t.add("journal_recover", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("relPath");
    auto root = c.state.vault_root();
    if (!root) return std::unexpected(nlohmann::ordered_json(kNoVaultOpenDe));
    if (auto checked = nb_vault::path_safety::sanitize_relative(*root, rel); !checked)
      return std::unexpected(err(checked.error()));
    // The word of the copy's name comes in the page's language.
    auto copy = buffer_journal::recover_to_copy(*root, rel, c.args.opt<std::string>("label").value_or(""));
    if (!copy) return std::unexpected(err(copy.error()));
    // The index learns of the copy now rather than from the watcher a moment
    // later. Only into the vault the copy was made in: another vault may have
    // been opened meanwhile. Failures leave it to the watcher.
    (void)c.state.with_vault([&](OpenVault& v) -> nb_core::Status {
      if (v.root != *root) return {};
      std::vector<nb_vault::FileConflict> ignored;
      return indexing::reindex_upsert_path_ext(v, *root, *copy, false, false, ignored);
    });
    return *copy;
  });
}

}  // namespace nimbra::commands
