#pragma once
// Sensitive projects: with the switch "exclude sensitive projects" on, every
// file inside a project whose main note is private is private too, for the
// cloud models. A project is a folder two levels beneath the projects folder
// (area, then project); an archived project is any folder beneath the
// archive folder, at whatever depth the archiving put it. Its main note is
// the Markdown file named like the folder, the name's letter case aside (on
// a file system that ignores case the program finds it under either).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/vault_dir.hpp"

namespace nimbra::ki {

// What decides the privacy of a whole project: the switch and the vault's
// projects and archive folders (vault-relative).
struct SensitiveRule {
  bool exclude_projects = false;
  std::string projects_dir;
  std::string archive_dir;
};

// The project folder "<projects>/<area>/<project>" that the vault-relative
// `rel` is, or beneath which it lies (at any depth).
std::optional<std::string> project_folder_of(std::string_view rel, std::string_view projects_dir);

// Every folder that could be a project holding `rel` (or being it): its
// project folder beneath the projects folder, and beneath the archive folder
// each of its folders and itself. Outermost first.
std::vector<std::string> candidate_projects(std::string_view rel, const SensitiveRule& rule);

// Answers for one vault and one rule; reads each project's main note once in
// its lifetime, so keep one for one decision or one tool call.
class SensitiveProjects {
 public:
  SensitiveProjects(const nb_core::VaultDir& vault, SensitiveRule rule);

  // Whether `path` (a file or folder, vault-relative or absolute beneath the
  // root) lies in, or is, a project whose main note is private (`is_private`:
  // marked, or unreadable). A link is judged both where it stands and where
  // it leads, a path through a folder link where that leads. Always false
  // with the switch off.
  bool contains(const std::filesystem::path& path);

  // The same for a place already resolved to its vault-relative location.
  bool contains_location(const std::string& rel);

 private:
  bool main_note_private(const std::string& folder);

  const nb_core::VaultDir& vault_;
  SensitiveRule rule_;
  std::map<std::string, bool> main_note_private_;
};

}  // namespace nimbra::ki
