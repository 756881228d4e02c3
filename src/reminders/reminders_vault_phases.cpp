/*
 * Carries out the vault side of a sync run. The snapshot read first supplies the root that the
 * later calls take, and each of them compares it with the open vault before touching a note.
 * Ticking and field pulling share one read, edit, write loop and differ in the text edit they hand
 * to it; appending to the inbox has its own path because it may create the note. Writes go through
 * `write_and_reindex`, so re-indexing a note is tried before the next one is read.
 */
#include "reminders/reminders_vault_phases.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_index/queries.hpp"
#include "nb_vault/path_safety.hpp"
#include "reminders/vault_notes.hpp"
#include "tasks/task_move.hpp"

namespace nimbra::reminders_vault_phases {
namespace {

namespace fs = std::filesystem;
namespace ps = nb_vault::path_safety;

auto logger() { return nb_core::log::get("nimbra::reminders"); }

// Compares paths as they are spelled, so `root` has to be the snapshot's own value and not another
// spelling of the same folder. It runs inside the lock, since a check made before it could be
// outdated by the time of the write.
nb_core::Status same_vault(const OpenVault& v, const fs::path& root) {
  if (v.root != root) return nb_core::fail(kVaultSwitched);
  return {};
}

// What one phase does to the text of one note: the new text, and whether it
// changed any line.
struct Edited {
  std::string content;
  bool changed = false;
};

// The lines of a text, without their line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A feed at the very end opens no further line: "a\n\nb" and "a\n\nb\n" both give "a", "" and
  // "b". A CR stays part of its line, and the views are valid only as long as the text behind
  // them.
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

// Reads, edits and writes each note of `groups` in path order under one hold
// of the vault lock. An edit changes lines in place and never their number.
template <class Targets, class Edit>
nb_core::Result<Written> edit_notes(AppState& state, const fs::path& root, const std::map<std::string, Targets>& groups,
                                    std::vector<std::string>& errors, std::string_view skipped_warning,
                                    std::string_view reindex_warning, Edit&& edit) {
  return state.with_vault([&](OpenVault& v) -> nb_core::Result<Written> {
    if (auto same = same_vault(v, root); !same) return std::unexpected(same.error());
    Written written;
    for (const auto& [rel, targets] : groups) {
      // A path that fails to resolve is turned into a failed read, so both cases leave through the
      // one branch below and cost only this note.
      auto abs = ps::sanitize_relative(root, rel);
      auto text =
          abs ? reminders::read_note_text(v.dir, *abs) : nb_core::Result<std::string>(std::unexpected(abs.error()));
      if (!text) {
        logger()->warn("{} path={} error={}", skipped_warning, nb_core::log::clip(rel), text.error().chain());
        errors.push_back(fmt::format("{}: {}", rel, text.error().message()));
        continue;
      }
      Edited out = edit(*text, targets);
      if (!out.changed) continue;
      if (auto w = reminders::write_and_reindex(v, *abs, rel, out.content, reindex_warning); !w)
        return std::unexpected(w.error());
      written.notes.push_back(rel);
      const auto before = lines_of(*text);
      const auto after = lines_of(out.content);
      for (const auto& t : targets)
        if (t.line > 0 && t.line <= before.size() && t.line <= after.size() && before[t.line - 1] != after[t.line - 1])
          written.lines.emplace(rel, t.line);
    }
    return written;
  });
}

}  // namespace

nb_core::Status require_scanned_index(nb_index::Connection& conn) {
  auto scanned = nb_index::queries::scan_completed(conn);
  if (!scanned) return std::unexpected(scanned.error());
  if (!*scanned) return nb_core::fail(kIndexNotReady);
  return {};
}

nb_core::Result<TaskIndexSnapshot> read_task_index(AppState& state) {
  return state.with_vault([](OpenVault& v) -> nb_core::Result<TaskIndexSnapshot> {
    if (auto ready = require_scanned_index(v.conn); !ready) return std::unexpected(ready.error());
    TaskIndexSnapshot out;
    out.root = v.root;
    auto rows = nb_index::queries::tasks_with_block_ids(v.conn);
    if (!rows) return std::unexpected(rows.error());
    out.raw_lines.reserve(rows->size());
    for (auto& r : *rows) {
      // Copied and not moved, because `raw` is needed again for `linked`.
      out.raw_lines.push_back(r.raw);
      if (!r.block_id) continue;
      const uint32_t line = r.line > 0 && r.line <= UINT32_MAX ? static_cast<uint32_t>(r.line) : 0;
      out.linked.try_emplace(*r.block_id, LinkedTask{std::move(r.file), std::move(r.raw), line, r.done});
    }
    auto count = nb_index::queries::count_tagged_tasks_without_block_id(v.conn);
    if (!count) return std::unexpected(count.error());
    out.open_tagged_without_id = *count;
    return out;
  });
}

nb_core::Result<Written> mark_done(AppState& state, const fs::path& root, const DoneGroups& groups,
                                   std::string_view today, std::vector<std::string>& errors) {
  return edit_notes(state, root, groups, errors, "mark-done skipped file", "post-mark-done reindex failed",
                    [&](const std::string& text, const std::vector<task_done::DoneTarget>& targets) {
                      auto r = task_done::mark_done_in_content(text, targets, today);
                      return Edited{std::move(r.content), r.marked > 0};
                    });
}

nb_core::Result<PullResult> pull_fields(AppState& state, const fs::path& root, const FieldGroups& groups,
                                        std::vector<std::string>& errors, uint64_t& fields_pulled) {
  PullResult out;
  auto written = edit_notes(state, root, groups, errors, "field-pull skipped file", "post-field-pull reindex failed",
                            [&](const std::string& text, const std::vector<task_fields::FieldTarget>& targets) {
                              auto r = task_fields::patch_fields_in_content(text, targets);
                              out.skipped += r.skipped;
                              fields_pulled += r.changed;
                              return Edited{std::move(r.content), r.changed > 0};
                            });
  if (!written) return std::unexpected(written.error());
  out.written = std::move(*written);
  return out;
}

nb_core::Result<std::string> append_to_inbox(AppState& state, const fs::path& root, std::string_view inbox,
                                             const std::vector<std::string>& lines) {
  return state.with_vault([&](OpenVault& v) -> nb_core::Result<std::string> {
    if (auto same = same_vault(v, root); !same) return std::unexpected(same.error());
    auto resolved = ps::resolve_relative(v.dir, inbox);
    if (!resolved) return std::unexpected(resolved.error());
    // The settings file is outside input: task lines never go into the
    // program's own files.
    if (nb_core::vault_path::in_meta_folder(resolved->key))
      return nb_core::fail("Eingang nicht lesbar: \u201E{}\u201C liegt im Programmordner .nimbra", inbox);
    std::string text;
    // Only a missing note counts as empty. After another failure, going on with an empty text
    // would replace the whole note with just the new lines.
    if (auto current = reminders::read_note_text(v.dir, resolved->abs)) {
      text = std::move(*current);
    } else if (current.error().os_error() != ENOENT) {
      return nb_core::fail("Eingang nicht lesbar: {}", current.error().message());
    }
    // The note's own line ends: CR LF when its first line ends so.
    const size_t first = text.find('\n');
    const std::string_view end = first != std::string::npos && first > 0 && text[first - 1] == '\r' ? "\r\n" : "\n";
    // Closes an unfinished last line, so that "a" plus the line "x" becomes "a\nx\n" and not
    // "ax\n". An empty note gets no blank first line.
    if (!text.empty() && text.back() != '\n') text += end;
    for (const auto& line : lines) (text += line) += end;
    if (auto w = reminders::write_and_reindex(v, resolved->abs, resolved->key, text, "post-capture reindex failed"); !w)
      return std::unexpected(w.error());
    return resolved->key;
  });
}

}  // namespace nimbra::reminders_vault_phases
