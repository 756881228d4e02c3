// Renaming and deleting a context tag across the vault. The rewritten notes
// are left to the watcher, which reports them like outside changes; the tag's
// metadata follows once every note is written.

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "metadata/context_metadata.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/rename_tag.hpp"
#include "settings/vault_init.hpp"
#include "vault_ops/operation_lock.hpp"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;
namespace rt = nb_vault::rename_tag;

constexpr uint32_t kTagBackupRetentionDays = 14;

nb_vault::move_ops::MoveOptions options_for(std::string label) {
  return nb_vault::move_ops::MoveOptions{std::move(label), kTagBackupRetentionDays, false};
}

nlohmann::ordered_json change_result(const nb_core::VaultDir& vault, const rt::PatchReport& report,
                                     std::string_view outcome) {
  return {{"filesChanged", report.files_changed},
          {"replacements", report.replacements},
          {"outcome", outcome},
          {"backupDir", report.backup_dir.empty() ? "" : report.backup_dir.lexically_relative(vault.root()).string()},
          {"notRewritten", report.not_rewritten}};
}

// The inbox of the settings is outside input: it must name a note inside the
// vault and outside its own folder.
nb_core::Result<std::string> checked_inbox(const fs::path& root, const std::string& inbox) {
  auto abs = nb_vault::path_safety::sanitize_relative(root, inbox);
  if (!abs) return nb_core::fail(abs.error());
  const fs::path rel = abs->lexically_relative(root);
  if (rel.empty() || rel == "." || nb_core::vault_path::in_meta_folder(rel))
    return nb_core::fail("inbox path of the settings is not a vault note: {}", inbox);
  return rel.string();
}

// Both run under the operation lock from planning to the metadata, so no
// other vault-wide operation moves a note between them.
Reply rename_tag(const Call& c) {
  auto old_tag = c.args.get<std::string>("oldTag");
  auto new_tag = c.args.get<std::string>("newTag");
  auto options = options_for(fmt::format("rename-tag-{}-to-{}", old_tag, new_tag));

  // Reading every note happens without the vault lock; each note is read
  // again right before it is written.
  auto root = c.state.vault_root();
  if (!root) return std::unexpected(nlohmann::ordered_json("no vault open"));
  auto planning_dir = nb_core::VaultDir::open(*root);
  if (!planning_dir) return std::unexpected(err(planning_dir.error()));
  auto planned = rt::plan_rename_tag(*planning_dir, old_tag, new_tag);
  if (!planned) return std::unexpected(nlohmann::ordered_json("rename tag failed: " + planned.error().message()));

  auto done = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<nlohmann::ordered_json> {
    if (v.root != *root) return nb_core::fail(std::string("rename tag failed: the open vault changed"));
    auto report = rt::apply_rename_tag(v.dir, *planned, old_tag, new_tag, options);
    if (!report) return nb_core::fail("rename tag failed: {}", report.error().message());
    auto meta = context_metadata::load(v.root);
    auto outcome = context_metadata::rename_or_merge_tag(meta, old_tag, new_tag);
    if (auto saved = context_metadata::save(v.root, meta); !saved) return nb_core::fail(saved.error());
    return change_result(v.dir, *report, context_metadata::to_string(outcome));
  });
  if (!done) return std::unexpected(err(done.error()));
  return *done;
}

Reply delete_tag(const Call& c) {
  auto tag = c.args.get<std::string>("tag");
  auto transfer = c.args.opt<std::string>("transferTo");
  auto move_to_inbox = c.args.get<bool>("moveToInbox");
  auto done = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<nlohmann::ordered_json> {
    auto settings = vault_init::load_settings(v.root);
    if (!settings) return nb_core::fail(settings.error());
    auto options = options_for(fmt::format("delete-tag-{}", tag));
    std::optional<std::string> inbox;
    if (!transfer && move_to_inbox) {
      auto checked = checked_inbox(v.root, settings->paths.inbox);
      if (!checked) return nb_core::fail(checked.error());
      inbox = std::move(*checked);
    }
    auto report = rt::delete_tag_across_vault(v.dir, tag, transfer, inbox, options);
    if (!report) return nb_core::fail("delete tag failed: {}", report.error().message());
    auto meta = context_metadata::load(v.root);
    context_metadata::remove_tag(meta, tag);
    if (auto saved = context_metadata::save(v.root, meta); !saved) return nb_core::fail(saved.error());
    return change_result(v.dir, *report, transfer ? "transferred" : "deleted");
  });
  if (!done) return std::unexpected(err(done.error()));
  return *done;
}

}  // namespace

void register_tag_commands(Table& t) {
  t.add("rename_tag", [](const Call& c) -> Reply { return vault_ops::with_operation([&] { return rename_tag(c); }); });
  t.add("delete_tag", [](const Call& c) -> Reply { return vault_ops::with_operation([&] { return delete_tag(c); }); });
}

}  // namespace nimbra::commands
