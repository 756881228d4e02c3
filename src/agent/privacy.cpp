/*
 * Decides whether private text keeps an assistant request from the cloud models. The refusal looks
 * at the conversation first and then at the open note; attachments have a check of their own. Both
 * file checks read the note's own marker before they ask about its project.
 */
#include "agent/privacy.hpp"

#include <expected>
#include <string>

#include "agent/note_reader.hpp"
#include "nb_vault/path_safety.hpp"

namespace nimbra::commands {

bool note_blocks_cloud(AppState& state, std::string_view note_path, const ki::SensitiveRule& rule) {
  auto blocked = state.with_vault([&](OpenVault& v) -> std::expected<bool, std::string> {
    auto abs = nb_vault::path_safety::sanitize_relative(v.root, note_path);
    if (!abs || ki::has_hidden_component(note_path)) return true;
    if (ki::is_private(ki::read_note(v.dir, *abs, ki::kNoteBytes))) return true;
    return ki::SensitiveProjects(v.dir, rule).contains(*abs);
  });
  return !blocked || *blocked;
}

bool attachment_private(AppState& state, const std::filesystem::path& path, const ki::SensitiveRule& rule) {
  auto root = state.vault_root();
  if (!root) return false;
  std::error_code ec;
  // Links are resolved first, so a link outside the vault that leads into it is judged by its
  // target.
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return false;
  auto vault = nb_core::VaultDir::open(*root);
  if (!vault || !vault->relative(real)) return false;
  // A document that is no text note (a PDF, a picture) has no front matter
  // to mark it; only its project can.
  auto note = ki::read_note(*vault, real, ki::kNoteBytes);
  // The Text test is needed because is_private also says true for unreadable files, which would
  // block a picture merely for not being UTF-8.
  if (note.kind == ki::NoteRead::Kind::Text && ki::is_private(note)) return true;
  return ki::SensitiveProjects(*vault, rule).contains(real);
}

std::optional<ki::EventError> cloud_refusal(AppState& state, bool holds_private,
                                            const std::optional<std::string>& note_path,
                                            const ki::SensitiveRule& rule) {
  // Tested first, so a marked conversation is refused without reading the note.
  if (holds_private) return ki::EventError{"privacy_blocked", kConversationPrivate};
  if (note_path && note_blocks_cloud(state, *note_path, rule))
    return ki::EventError::from(ki::KiError::privacy_blocked());
  return std::nullopt;
}

}  // namespace nimbra::commands
