#pragma once
// The five vault tools of the agent. They read notes from disk beneath a copy
// of the vault root taken when the request started, never take the vault
// lock, never use the index and never write. No tool hands a model a file
// outside the vault, a hidden path or a private note. Under a rule that keeps
// sensitive projects away, a cloud model's tools neither show nor read a note
// of one; a local model's do, and mark what they hand over as private text.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/agent_tools.hpp"
#include "agent/note_reader.hpp"
#include "agent/sensitive_projects.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::commands {

class VaultDispatch final : public ki::agent::ToolDispatch {
 public:
  // What the tools do with the notes of a sensitive project.
  enum class Sensitive { Refuse, Mark };
  explicit VaultDispatch(std::filesystem::path root, ki::SensitiveRule rule = {},
                         Sensitive sensitive = Sensitive::Refuse);
  ki::agent::ToolOutcome call(std::string_view name, const nlohmann::ordered_json& input) override;

  // Whether the note at `abs` is private (or cannot be read), or lies in a
  // sensitive project under the rule.
  bool is_private(const std::filesystem::path& abs) const;

 private:
  // The note at `abs` as the tools may read it: a file with a second hard
  // link is refused, since that link may be the way in of a file from
  // outside the vault, which no check of the path can see.
  ki::NoteRead note_at(const std::filesystem::path& abs) const;
  ki::agent::ToolOutcome read_note(const nlohmann::ordered_json& input) const;
  ki::agent::ToolOutcome list_notes() const;
  ki::agent::ToolOutcome search_notes(const nlohmann::ordered_json& input) const;

  std::filesystem::path root_;
  ki::SensitiveRule rule_;
  Sensitive sensitive_;
  std::optional<nb_core::VaultDir> vault_;
  std::string vault_error_;
};

// "{weekday}, {day}. {month} {year}, {HH}:{MM} Uhr (ISO {YYYY-MM-DD})" for a local time.
std::string german_datetime(const std::tm& local);

}  // namespace nimbra::commands
