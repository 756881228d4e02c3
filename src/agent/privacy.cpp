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

}  // namespace nimbra::commands
