// Planning a move: the read-only half. It resolves the two paths, works out
// the stem that changes, and finds the notes whose links must follow.

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "move_io.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/path_safety.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops {
namespace {

// A note read for planning, with the text the rewriter runs over.
struct NoteText {
  fs::path path;
  std::string text;
};

}  // namespace

MoveResult<fs::path> resolve_under_vault(const fs::path& root, const fs::path& path) {
  for (const auto& part : path)
    if (part == "..")
      return std::unexpected(MoveError::invalid_path(fmt::format("`..` not allowed in vault path: {}", path.string())));
  fs::path candidate = path.is_absolute() ? path : root / path;
  candidate = candidate.lexically_normal();
  if (!candidate.has_filename() && candidate.has_parent_path() && candidate != candidate.root_path())
    candidate = candidate.parent_path();
  if (nb_core::vault_path::is_under(candidate, root)) return candidate;
  std::error_code ec;
  if (!candidate.has_parent_path() || candidate.parent_path() == candidate)
    return std::unexpected(MoveError::escapes_vault(candidate));
  fs::path parent = fs::canonical(candidate.parent_path(), ec);
  if (ec) return std::unexpected(MoveError::escapes_vault(candidate));
  fs::path joined = parent / candidate.filename();
  if (nb_core::vault_path::is_under(joined, root)) return joined;
  return std::unexpected(MoveError::escapes_vault(candidate));
}

StemRenames plan_stem_renames(const nb_core::VaultDir& vault, const fs::path& from, const fs::path& to) {
  StemRenames map;
  if (!nb_core::vault_path::is_markdown_name(from.filename().native())) return map;
  auto st = vault.stat(from);
  if (!st || !S_ISREG(st->st_mode)) return map;
  const std::string old_stem = from.stem().native();
  const std::string new_stem = to.stem().native();
  namespace uc = nb_core::unicode;
  if (uc::valid_utf8(old_stem) && uc::valid_utf8(new_stem) && old_stem != new_stem) map.emplace(old_stem, new_stem);
  return map;
}

namespace {

// The notes whose folded text holds a folded old stem anywhere: the cheap test
// before any link is parsed. A note that cannot be read fails the planning,
// since it may hold a link that would be left behind; one that vanished since
// the walk holds none. A note over the size bound is left out (and logged):
// the program never reads it, so it cannot fail every move of the vault.
MoveResult<std::vector<NoteText>> scan_files_referencing(const nb_core::VaultDir& vault,
                                                         const std::vector<fs::path>& notes,
                                                         const std::vector<std::string>& needles,
                                                         const StemRenames& renames, const LinkTargets& targets) {
  std::vector<NoteText> out;
  if (needles.empty()) return out;
  for (const auto& note : notes) {
    auto bytes = note_file::read_or_skip(vault, note, "move planning");
    if (!bytes) {
      if (bytes.error().os_error() == ENOENT) continue;
      return std::unexpected(MoveError::io(note, bytes.error()));
    }
    if (!*bytes) continue;
    const bool utf8 = nb_core::unicode::valid_utf8(**bytes);
    std::string text = utf8 ? std::move(**bytes) : nb_core::unicode::lossy_utf8(**bytes);
    const std::string folded = fold(text);
    bool hit = false;
    for (const auto& n : needles) hit = hit || folded.find(n) != std::string::npos;
    if (!hit) continue;
    if (!utf8) {
      if (rewrite_wikilinks(text, renames, &targets).replacements > 0) return std::unexpected(detail::not_utf8(note));
      continue;
    }
    out.push_back({note, std::move(text)});
  }
  return out;
}

// The notes in which a link is rewritten, and the ambiguous old stems with
// the notes where such a link appears.
MoveResult<std::pair<std::vector<fs::path>, std::vector<AmbiguousLink>>> plan_matches(
    const fs::path& root, const std::vector<NoteText>& referencing, const StemRenames& renames,
    const LinkTargets& targets, bool strict) {
  const auto& stems = targets.by_stem;
  std::vector<AmbiguousLink> ambiguities;
  for (const auto& [old_stem, _] : renames) {
    auto it = stems.find(fold(old_stem));
    if (it == stems.end() || it->second.size() < 2) continue;
    AmbiguousLink a{old_stem, {it->second.begin(), it->second.end()}, *it->second.begin(), {}};
    if (strict) return std::unexpected(MoveError::strict_ambiguity(std::move(a)));
    ambiguities.push_back(std::move(a));
  }

  std::vector<fs::path> files;
  for (const auto& note : referencing) {
    auto r = rewrite_wikilinks(note.text, renames, &targets);
    if (r.replacements == 0) continue;
    files.push_back(note.path);
    for (auto& a : ambiguities)
      if (r.matched.contains(a.link_text)) a.appears_in.push_back(path_to_unix(note.path.lexically_relative(root)));
  }
  return std::pair{std::move(files), std::move(ambiguities)};
}

// The stem index of the vault before the move (the source is its own
// candidate) and where each note that moves goes.
LinkTargets link_targets(const fs::path& root, const std::vector<fs::path>& notes, const fs::path& from,
                         const fs::path& to) {
  LinkTargets t;
  for (const auto& note : notes) {
    const std::string stem = note.stem().native();
    if (!nb_core::unicode::valid_utf8(stem)) continue;
    const fs::path rel = note.lexically_relative(root);
    const std::string key = path_to_unix(rel.empty() ? note : rel);
    t.by_stem[fold(stem)].insert(key);
    if (note == from) {
      t.moved.emplace(key, path_to_unix(to.lexically_relative(root)));
    } else if (nb_core::vault_path::is_under(note, from)) {
      t.moved.emplace(key, path_to_unix((to / note.lexically_relative(from)).lexically_relative(root)));
    }
  }
  return t;
}

}  // namespace

MoveResult<MovePlan> plan_move(const fs::path& root_in, const fs::path& from_in, const fs::path& to_in, bool strict) {
  std::error_code ec;
  const fs::path root = fs::canonical(root_in, ec);
  if (ec) return std::unexpected(MoveError::io(root_in, ec));
  auto from = resolve_under_vault(root, from_in);
  if (!from) return std::unexpected(from.error());
  auto to = resolve_under_vault(root, to_in);
  if (!to) return std::unexpected(to.error());

  auto opened = nb_core::VaultDir::open(root);
  if (!opened) return std::unexpected(MoveError::io(root, opened.error()));
  const nb_core::VaultDir& vault = *opened;
  if (!vault.lstat(*from)) return std::unexpected(MoveError::not_found(*from));
  if (vault.lstat(*to)) return std::unexpected(MoveError::already_exists(*to));
  auto meta_from = path_safety::in_meta_dir(vault, *from);
  auto meta_to = path_safety::in_meta_dir(vault, *to);
  if (!meta_from) return std::unexpected(MoveError::escapes_vault(*from));
  if (!meta_to) return std::unexpected(MoveError::escapes_vault(*to));
  if (*meta_from || *meta_to)
    return std::unexpected(MoveError::invalid_path(
        fmt::format(".nimbra/ cannot be involved in moves: {} -> {}", from->string(), to->string())));
  // Moving the vault itself would copy the whole vault into its own backups.
  if (*from == root || *to == root)
    return std::unexpected(MoveError::invalid_path(fmt::format("the vault root cannot be moved: {}", root.string())));

  MovePlan plan{root, *from, *to, {}, {}, plan_stem_renames(vault, *from, *to), {}};
  // The text every link to a moving note holds: the note's stem, or for a
  // folder its name, which a link that names the folder spells out.
  std::vector<std::string> needles;
  for (const auto& [old_stem, _] : plan.stem_renames) needles.push_back(fold(old_stem));
  auto st = vault.lstat(*from);
  const bool folder = st && S_ISDIR(st->st_mode);
  const bool note = st && S_ISREG(st->st_mode) && nb_core::vault_path::is_markdown_name(from->filename().native());
  if (!folder && !note) return plan;
  const auto notes = detail::walk_notes(vault);
  plan.targets = link_targets(root, notes, *from, *to);
  if (plan.targets.empty()) return plan;
  const std::string name = folder ? from->filename().native() : from->stem().native();
  if (nb_core::unicode::valid_utf8(name)) needles.push_back(fold(name));
  auto referencing = scan_files_referencing(vault, notes, needles, plan.stem_renames, plan.targets);
  if (!referencing) return std::unexpected(referencing.error());
  auto matches = plan_matches(root, *referencing, plan.stem_renames, plan.targets, strict);
  if (!matches) return std::unexpected(matches.error());
  plan.files = std::move(matches->first);
  plan.ambiguities = std::move(matches->second);
  return plan;
}

}  // namespace nb_vault::move_ops
