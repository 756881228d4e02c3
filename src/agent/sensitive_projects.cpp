#include "agent/sensitive_projects.hpp"

#include "agent/note_reader.hpp"

namespace nimbra::ki {
namespace {

// The next '/'-separated part of `rest` from `pos`, which moves past it.
std::string_view next_part(std::string_view rest, size_t& pos) {
  if (pos > rest.size()) return {};
  size_t end = rest.find('/', pos);
  if (end == std::string_view::npos) end = rest.size();
  auto part = rest.substr(pos, end - pos);
  pos = end + 1;
  return part;
}

}  // namespace

std::optional<std::string> project_folder_of(std::string_view rel, std::string_view projects_dir) {
  while (projects_dir.ends_with('/')) projects_dir.remove_suffix(1);
  if (projects_dir.empty() || !rel.starts_with(projects_dir) || rel.size() <= projects_dir.size() ||
      rel[projects_dir.size()] != '/')
    return std::nullopt;
  size_t pos = projects_dir.size() + 1;
  auto area = next_part(rel, pos);
  auto project = next_part(rel, pos);
  // Something must lie inside the project folder, not be the folder itself.
  if (area.empty() || project.empty() || pos >= rel.size()) return std::nullopt;
  return std::string(rel.substr(0, projects_dir.size() + 1 + area.size() + 1 + project.size()));
}

SensitiveProjects::SensitiveProjects(const nb_core::VaultDir& vault, SensitiveRule rule)
    : vault_(vault), rule_(std::move(rule)) {}

bool SensitiveProjects::contains(const std::filesystem::path& path) {
  if (!rule_.exclude_projects) return false;
  auto where = vault_.located(path);
  if (!where) where = vault_.relative(path);
  if (!where) return false;
  auto folder = project_folder_of(where->generic_string(), rule_.projects_dir);
  if (!folder) return false;
  auto [it, fresh] = main_note_private_.try_emplace(*folder, false);
  if (fresh) {
    std::filesystem::path main = std::filesystem::path(*folder) / (std::filesystem::path(*folder).filename().string() + ".md");
    it->second = is_private(read_note(vault_, vault_.root() / main, kNoteBytes));
  }
  return it->second;
}

}  // namespace nimbra::ki
