/*
 * Moves a line by two whole-file writes: the target with the line appended, then the source
 * without it. Before either write, the paths are checked, the source line is compared with the
 * text the caller expects, and both new texts are built in memory, so a refusal leaves both notes
 * untouched. The target goes first, so a failure between the writes leaves the line twice instead
 * of nowhere. The target's old text is kept until the end, because the rollback writes it back.
 */
#include "tasks/task_move.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/quote.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/path_safety.hpp"
#include "tasks/task_edit.hpp"

namespace fs = std::filesystem;

namespace nimbra::task_move {
namespace {

auto logger() { return nb_core::log::get("nimbra::task_move"); }

// Both failures carry the same "read <path>" context, so the caller can pass them on unchanged. A
// note that is not valid UTF-8 is refused here, before any text is built from it.
nb_core::Result<std::string> read_text(const nb_core::VaultDir& vault, const fs::path& p) {
  auto bytes = nb_vault::note_file::read(vault, p);
  if (!bytes) return nb_core::fail(std::move(bytes.error()).context(fmt::format("read {}", p.string())));
  if (!nb_core::unicode::valid_utf8(*bytes))
    return nb_core::fail(
        nb_core::Error("stream did not contain valid UTF-8").context(fmt::format("read {}", p.string())));
  return std::move(*bytes);
}

// The first component that names something, with '/' and '\' as separators.
std::string_view first_component(std::string_view rel) {
  // For "./.nimbra/x" the first piece is "." and is skipped, the search goes on at index 2, and
  // ".nimbra" is returned. Empty pieces from doubled or leading separators are skipped the same
  // way; a path of nothing else gives an empty view.
  size_t pos = 0;
  while (pos <= rel.size()) {
    auto end = rel.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rel.size();
    auto piece = rel.substr(pos, end - pos);
    if (!piece.empty() && piece != ".") return piece;
    pos = end + 1;
  }
  return {};
}

}  // namespace

nb_core::Status move_task_line(const nb_core::VaultDir& vault, std::string_view source_in, uint32_t line,
                               std::string_view expected_raw, std::string_view target_in,
                               std::string_view appended_line) {
  const std::string source(nb_core::unicode::trim_white(source_in));
  const std::string target(nb_core::unicode::trim_white(target_in));
  if (source.empty() || target.empty()) return nb_core::fail(std::string("source and target paths must not be empty"));
  // The guard looks at the first component as the path resolves, so "./.nimbra/x"
  // is refused like ".nimbra/x".
  for (const auto* p : {&source, &target})
    if (first_component(*p).starts_with(".nimbra"))
      return nb_core::fail(".nimbra/ cannot be a task-move endpoint: {}", *p);

  auto resolved_abs = [&](const std::string& rel) -> nb_core::Result<fs::path> {
    auto r = nb_vault::path_safety::resolve_relative(vault, rel);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->abs);
  };
  auto src_abs = resolved_abs(source);
  auto dst_abs = resolved_abs(target);
  // Compared as resolved paths: "a.md" and "./a.md" are one note, and moving a
  // line within one note would write it twice and then drop it.
  if (src_abs && dst_abs) {
    // Device and inode catch two names of one file that differ as paths, such as hard links. A
    // stat may fail here, as for a target not yet created; then the path comparison alone decides.
    auto a = vault.stat(*src_abs);
    auto b = vault.stat(*dst_abs);
    if (*src_abs == *dst_abs || (a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino))
      return nb_core::fail("source and target are the same file: {}", source);
  }
  if (line == 0) return nb_core::fail(std::string("line number must be 1-based"));
  // The loop below dereferences both results, so both must hold a value from here on.
  if (!src_abs) return nb_core::fail(src_abs.error());
  if (!dst_abs) return nb_core::fail(dst_abs.error());
  // The same guard where the paths really lead.
  for (const auto& [given, abs] : {std::pair{&source, &*src_abs}, std::pair{&target, &*dst_abs}}) {
    auto meta = nb_vault::path_safety::in_meta_dir(vault, *abs);
    if (!meta) return nb_core::fail(meta.error());
    if (*meta) return nb_core::fail(".nimbra/ cannot be a task-move endpoint: {}", *given);
  }

  auto src_st = vault.stat(*src_abs);
  // EXDEV is passed on with its own message; other stat failures, and things that are no regular
  // file such as a folder, become "not a file".
  if (!src_st && src_st.error().os_error() == EXDEV) return nb_core::fail(src_st.error());
  if (!src_st || !S_ISREG(src_st->st_mode)) return nb_core::fail("not a file: {}", src_abs->string());
  auto src_text = read_text(vault, *src_abs);
  if (!src_text) return nb_core::fail(src_text.error());
  // Each piece keeps its own line end, so joining the pieces without separators gives the other
  // lines back as they were, even with mixed line ends.
  auto src_pieces = task_edit::lines_with_ends(*src_text);
  if (line > src_pieces.size())
    return nb_core::fail("line {} out of range (file has {} lines)", line, src_pieces.size());
  std::string_view found = task_edit::line_body(src_pieces[line - 1]);
  if (found != expected_raw)
    return nb_core::fail("NB_STALE_LINE: line {} in {} changed since it was listed (expected {}, found {})", line,
                         source, nb_core::quoted(expected_raw), nb_core::quoted(found));

  // The old text serves twice, as the start of the new target and as what a rollback writes back.
  // The flag chooses between removing the target and rewriting it.
  std::string old_target;
  bool target_is_new = false;
  if (auto st = vault.stat(*dst_abs); !st) {
    if (st.error().os_error() == EXDEV) return nb_core::fail(st.error());
    target_is_new = true;
  } else {
    auto t = read_text(vault, *dst_abs);
    if (!t) return nb_core::fail(t.error());
    old_target = std::move(*t);
  }

  // One CRLF anywhere makes the added line end in CRLF; a new or LF-only target gets LF. A target
  // "a\r\nb" has no final line end, so it becomes "a\r\nb\r\n", then the line, then "\r\n".
  const std::string_view eol = old_target.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string new_target = old_target;
  // An empty target is left out, or the new note would begin with a blank line.
  if (!new_target.empty() && !new_target.ends_with('\n')) new_target += eol;
  new_target += appended_line;
  new_target += eol;
  std::string new_source;
  new_source.reserve(src_text->size());
  for (size_t i = 0; i < src_pieces.size(); ++i)
    if (i != line - 1) new_source += src_pieces[i];

  // A failure here needs no rollback, since the source has not been touched yet.
  if (auto w = vault.write_atomic(*dst_abs, new_target, kReplaceNote); !w)
    return nb_core::fail(std::move(w.error()).context(fmt::format("append to target {}", dst_abs->string())));
  auto src_write = vault.write_atomic(*src_abs, new_source, kReplaceNote);
  if (src_write) return {};

  const std::string source_err = src_write.error().message();
  // Starts out as success and changes only if the undo step below fails.
  nb_core::Status rollback;
  // A target that this move created is removed again, so that no empty note is left behind.
  if (target_is_new) {
    if (auto rm = vault.unlink(*dst_abs); !rm)
      rollback =
          nb_core::fail(std::move(rm.error()).context(fmt::format("remove freshly-created {}", dst_abs->string())));
  } else {
    rollback = vault.write_atomic(*dst_abs, old_target, kReplaceNote);
  }
  // A rollback that worked is still reported as a failure, because the line has not moved.
  if (rollback)
    return nb_core::fail("move rolled back: removing line from {} failed: {} (target restored — no duplicate)", source,
                         source_err);
  const std::string rollback_err = rollback.error().message();
  logger()->error(
      "NB_MOVE_DUPLICATE: source removal failed AND target rollback failed source={} target={} source_err={} "
      "rollback_err={}",
      source, target, source_err, rollback_err);
  return nb_core::fail(
      "NB_MOVE_DUPLICATE: removing line from {} failed ({}) and rolling the target back failed ({}); the line exists "
      "in both files",
      source, source_err, rollback_err);
}

}  // namespace nimbra::task_move
