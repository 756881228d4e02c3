/*
 * Finds out whether a path belongs to a project whose main note is private. A path is first turned
 * into vault-relative locations, each location into the folders that could be its project, and
 * each folder into a yes or no from its main note. The path helpers work on text alone; the class
 * touches the disk and remembers the answer for each folder.
 */
#include "agent/sensitive_projects.hpp"

#include <fcntl.h>

#include "agent/note_reader.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"

namespace nimbra::ki {
namespace {

// The next '/'-separated part of `rest` from `pos`, which moves past it.
std::string_view next_part(std::string_view rest, size_t& pos) {
  // After the last part pos is one past the size, where substr would throw; the caller gets an
  // empty part instead.
  if (pos > rest.size()) return {};
  size_t end = rest.find('/', pos);
  if (end == std::string_view::npos) end = rest.size();
  auto part = rest.substr(pos, end - pos);
  pos = end + 1;
  return part;
}

std::string_view without_slashes(std::string_view dir) {
  while (dir.ends_with('/')) dir.remove_suffix(1);
  return dir;
}

// Whether `rel` is the layout folder `dir` or lies beneath it; a folder the
// layout leaves empty holds nothing.
bool within(std::string_view rel, std::string_view dir) {
  return !dir.empty() && nb_core::vault_path::is_under(rel, dir);
}

// Where what `path` names leads, links followed, as a vault-relative path.
std::optional<std::string> target_of(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  // O_PATH only locates the file: its content is not opened for reading, so a file without read
  // permission can still be resolved.
  auto fd = vault.open_file(path, O_PATH);
  if (!fd) return std::nullopt;
  auto real = nb_core::fd_path(fd->get());
  if (!real) return std::nullopt;
  auto rel = vault.relative(*real);
  if (!rel) return std::nullopt;
  return rel->generic_string();
}

// Composing first lets "ä" as one code point match "a" with a combining mark.
std::string folded(std::string_view name) { return nb_core::unicode::to_lower(nb_core::unicode::nfc(name)); }

}  // namespace

std::optional<std::string> project_folder_of(std::string_view rel, std::string_view projects_dir) {
  projects_dir = without_slashes(projects_dir);
  rel = without_slashes(rel);
  if (!within(rel, projects_dir) || rel.size() == projects_dir.size()) return std::nullopt;
  size_t pos = projects_dir.size() + 1;
  auto area = next_part(rel, pos);
  auto project = next_part(rel, pos);
  if (area.empty() || project.empty()) return std::nullopt;
  // With projects_dir "P" and rel "P/a/b/n.md" the length is 1+1+1+1+1 = 5, which gives "P/a/b".
  return std::string(rel.substr(0, projects_dir.size() + 1 + area.size() + 1 + project.size()));
}

std::vector<std::string> candidate_projects(std::string_view rel, const SensitiveRule& rule) {
  std::vector<std::string> out;
  rel = without_slashes(rel);
  if (auto folder = project_folder_of(rel, rule.projects_dir)) out.push_back(std::move(*folder));
  const std::string_view archive = without_slashes(rule.archive_dir);
  if (within(rel, archive)) {
    // Starts behind the archive folder, so that folder is no candidate itself. With archive "A",
    // rel "A/x/n.md" yields "A/x" and "A/x/n.md".
    for (size_t pos = archive.size() + 1; pos <= rel.size();) {
      size_t end = rel.find('/', pos);
      if (end == std::string_view::npos) end = rel.size();
      if (end > pos) out.emplace_back(rel.substr(0, end));
      pos = end + 1;
    }
  }
  return out;
}

// The vault is held by reference and must outlive this object; the rule is its own copy.
SensitiveProjects::SensitiveProjects(const nb_core::VaultDir& vault, SensitiveRule rule)
    : vault_(vault), rule_(std::move(rule)) {}

bool SensitiveProjects::contains(const std::filesystem::path& path) {
  if (!rule_.exclude_projects) return false;
  auto where = vault_.located(path);
  if (!where) where = vault_.relative(path);
  if (where && contains_location(where->generic_string())) return true;
  // Reached only if the first place is not private, so a link costs a second look just when
  // needed.
  auto target = target_of(vault_, path);
  return target && contains_location(*target);
}

bool SensitiveProjects::contains_location(const std::string& rel) {
  if (!rule_.exclude_projects) return false;
  for (const auto& folder : candidate_projects(rel, rule_))
    if (main_note_private(folder)) return true;
  return false;
}

bool SensitiveProjects::main_note_private(const std::string& folder) {
  // Inserts false as the provisional answer and finds an earlier one in the same step.
  auto [it, fresh] = main_note_private_.try_emplace(folder, false);
  if (!fresh) return it->second;
  const std::string name = std::filesystem::path(folder).filename().string() + ".md";
  const std::filesystem::path dir = vault_.root() / folder;
  auto entries = vault_.list(folder);
  // Without a listing only the exact name can be tried. If the candidate is itself a file, the
  // path beneath it reads as Missing, hence not private.
  if (!entries) {
    it->second = is_private(read_note(vault_, dir / name, kNoteBytes));
    return it->second;
  }
  const std::string wanted = nb_core::unicode::valid_utf8(name) ? folded(name) : name;
  for (const auto& e : *entries) {
    if (e.kind == nb_core::VaultDir::Entry::Kind::Dir) continue;
    const bool same = e.name == name || (nb_core::unicode::valid_utf8(e.name) && folded(e.name) == wanted);
    // Names differing only in case can stand side by side; one private match is enough.
    if (same && is_private(read_note(vault_, dir / e.name, kNoteBytes))) {
      it->second = true;
      break;
    }
  }
  return it->second;
}

}  // namespace nimbra::ki
