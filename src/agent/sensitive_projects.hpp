#pragma once
// Sensitive projects: with the switch "exclude sensitive projects" on, every
// note inside a project whose main note is private is private too, for the
// cloud models. A project is a folder two levels beneath the projects folder
// (area, then project); its main note is the file named like the folder with
// ".md" in it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nb_core/vault_dir.hpp"

namespace nimbra::ki {

// What decides the privacy of a whole project: the switch and the vault's
// projects folder (vault-relative).
struct SensitiveRule {
  bool exclude_projects = false;
  std::string projects_dir;
};

// The project folder "<projects>/<area>/<project>" beneath which the
// vault-relative `rel` lies (at any depth), if it lies in one.
std::optional<std::string> project_folder_of(std::string_view rel, std::string_view projects_dir);

// Answers for one vault and one rule; reads each project's main note once in
// its lifetime, so keep one for one decision or one tool call.
class SensitiveProjects {
 public:
  SensitiveProjects(const nb_core::VaultDir& vault, SensitiveRule rule);

  // Whether `path` (vault-relative, or absolute beneath the root) lies in a
  // project whose main note is private (`is_private`: marked, or unreadable).
  // The path is judged where it really lies: a folder link into a project
  // leads into it. Always false with the switch off.
  bool contains(const std::filesystem::path& path);

 private:
  const nb_core::VaultDir& vault_;
  SensitiveRule rule_;
  std::map<std::string, bool> main_note_private_;
};

}  // namespace nimbra::ki
