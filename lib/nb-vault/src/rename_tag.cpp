/*
 * Renames or deletes a #tag in the vault's notes, leaving code alone. The text functions at the
 * top work on one string: for_each_line cuts it into lines, and occurrence_at with LineCode
 * decides which '#' counts. The vault functions read the notes, build one FilePatch per changed
 * note and hand the set to apply_patch_set, which makes a backup folder, writes a manifest,
 * rewrites file by file and rolls back on failure. Their patches carry a transform besides the
 * planned text, so that the edit is made on what the file holds when it is written.
 */
#include "nb_vault/rename_tag.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "move_io.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/unicode.hpp"
#include "nb_parser/task_line.hpp"
#include "nb_vault/markdown_code.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/note_rewrite.hpp"

namespace nb_vault::rename_tag {
namespace {

bool is_tag_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether an occurrence of `tag` begins at `line[at]` (a '#').
bool occurrence_at(std::string_view line, size_t at, std::string_view tag) {
  // A blank or the line start is required on the left, so "a#work" and "(#work" do not count. `at`
  // must be a valid index of the line.
  if (line[at] != '#' || (at > 0 && !is_ascii_blank(line[at - 1]))) return false;
  size_t end = at + 1 + tag.size();
  if (end > line.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (fold(line[at + 1 + i]) != fold(tag[i])) return false;
  }
  // The name must end here: for tag "work", "#Work," is an occurrence while "#working" and
  // "#work-2" are not.
  return end == line.size() || !is_tag_char(static_cast<unsigned char>(line[end]));
}

// Which bytes of a line are code: a function of the index in the line that
// gives the index where the code there ends, or 0 for prose.
struct LineCode {
  const markdown_code::Code* code = nullptr;
  size_t offset = 0;
  size_t line_size = 0;
  size_t end_at(size_t i) const {
    if (!code) return 0;
    const size_t end = code->end_of_code_at(offset + i);
    // Code may run past the line, so its end is cut to the line: with offset 10, a line of 20
    // bytes and code ending at 50, the result is min(40, 20) = 20. The scanning loops rely on a
    // non-zero result being greater than i, or they would not advance.
    return end == 0 ? 0 : std::min(end - offset, line_size);
  }
};

// Calls `f(line, code)` for every piece of `text` split at '\n'; a trailing
// empty piece after a final line feed is a piece too.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // The code map is built once over the whole text, because a fenced block opened on one line
  // covers the lines after it.
  const markdown_code::Code code(text);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    f(line, LineCode{&code, start, line.size()});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// Whether the line is a task line the index lists without any tag: the
// parser's grammar decides, so the inbox gets what the lists show untagged.
bool untagged_task(std::string_view line) {
  auto task = nb_parser::task_line::parse_task_line(line);
  return task && task->tags.empty();
}

}  // namespace

bool is_tag_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_tag_char(c)) return false;
  }
  return true;
}

bool same_tag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

namespace {

size_t count_outside_code(std::string_view line, std::string_view tag, const LineCode& code) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (size_t end = code.end_at(i)) {
      i = end - 1;
      continue;
    }
    if (occurrence_at(line, i, tag)) {
      ++n;
      i += tag.size();
    }
  }
  return n;
}

// With a replacement, the first occurrence becomes the new tag and later ones are removed, so "a
// #x b #x" with y gives "a #y b". Without one, all are removed. Occurrences are looked up in the
// original line, so blanks already dropped from the output do not affect the next match: in "#x
// #x" both are found and the result is empty.
Rewrite transform_outside_code(std::string_view line, std::string_view tag, std::optional<std::string_view> replacement,
                               const LineCode& code) {
  Rewrite out;
  out.text.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    if (size_t end = code.end_at(i)) {
      out.text += line.substr(i, end - i);
      i = end;
      continue;
    }
    if (!occurrence_at(line, i, tag)) {
      out.text += line[i++];
      continue;
    }
    const size_t after = i + 1 + tag.size();
    size_t next = after;
    if (replacement && out.count == 0) {
      out.text += '#';
      out.text += *replacement;
    } else if (!out.text.empty() && out.text.back() == ' ') {
      // A removed tag takes one blank with it, the one before it if there is one: "a #x b" becomes
      // "a b".
      out.text.pop_back();
    } else if (after < line.size() && line[after] == ' ' && !code.end_at(after)) {
      next = after + 1;  // the blank after the tag goes with it
    }
    ++out.count;
    i = next;
  }
  return out;
}

}  // namespace

// Replaces every occurrence outside code, where the deletion path keeps at most one per line. All
// other bytes are copied as they are, and count stays 0 when nothing matched.
Rewrite rewrite_tags_in_content(std::string_view text, std::string_view old_name, std::string_view new_name) {
  Rewrite out;
  out.text.reserve(text.size());
  bool first = true;
  for_each_line(text, [&](std::string_view line, const LineCode& code) {
    if (!first) out.text += '\n';
    first = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (size_t end = code.end_at(i)) {
        out.text += line.substr(i, end - i);
        i = end - 1;
      } else if (occurrence_at(line, i, old_name)) {
        out.text += '#';
        out.text += new_name;
        i += old_name.size();
        ++out.count;
      } else {
        out.text += line[i];
      }
    }
  });
  return out;
}

Rewrite transform_tag_in_line(std::string_view line, std::string_view tag,
                              std::optional<std::string_view> replacement) {
  return transform_outside_code(line, tag, replacement, LineCode{});
}

// A line is dropped from the note only when to_inbox is set, no transfer is given and the line,
// with the tag removed, is a task without tags. Such lines go to inbox_lines in text order, and
// their removed tags still add to count.
NoteDeletion delete_tag_in_content(std::string_view text, std::string_view tag,
                                   std::optional<std::string_view> transfer, bool to_inbox) {
  NoteDeletion out;
  out.text.reserve(text.size());
  bool first = true;
  auto keep = [&](std::string_view line) {
    if (!first) out.text += '\n';
    first = false;
    out.text += line;
  };
  for_each_line(text, [&](std::string_view line, const LineCode& code) {
    std::optional<std::string_view> replacement;
    // A line that already carries the transfer tag outside code gets no second one: "#old #new"
    // with transfer new becomes "#new".
    if (transfer && count_outside_code(line, *transfer, code) == 0) replacement = transfer;
    Rewrite r = transform_outside_code(line, tag, replacement, code);
    if (r.count == 0) return keep(line);
    out.count += r.count;
    if (to_inbox && !transfer && untagged_task(r.text)) {
      std::string moved = std::move(r.text);
      // append_block ends lines with a plain line feed, so the carriage return of a CRLF note is
      // cut off.
      if (!moved.empty() && moved.back() == '\r') moved.pop_back();
      out.inbox_lines.push_back(std::move(moved));
      // Returning without keep drops the line together with its line feed and leaves `first` as it
      // was, so a dropped first line leaves no empty one.
      return;
    }
    keep(r.text);
  });
  return out;
}

}  // namespace nb_vault::rename_tag

// ---- across the vault ----

namespace nb_vault::rename_tag {
namespace {

namespace fs = std::filesystem;

// A path in double quotes with quotes and backslashes escaped.
std::string debug_path(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A note's text as UTF-8; nothing for one over the size bound, which the
// tag operations leave out (logged under `operation`).
TagResult<std::optional<std::string>> read_note(const nb_core::VaultDir& vault, const fs::path& path,
                                                std::string_view operation) {
  auto bytes = note_file::read_or_skip(vault, path, operation);
  if (!bytes) return std::unexpected(RenameTagError::io(path, bytes.error().message()));
  if (*bytes && !nb_core::unicode::valid_utf8(**bytes))
    return std::unexpected(RenameTagError::io(path, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

TagResult<void> check_root(const nb_core::VaultDir& vault) {
  auto st = vault.stat("");
  if (!st || !S_ISDIR(st->st_mode)) return std::unexpected(RenameTagError::root_not_found(vault.root()));
  return {};
}

std::string append_block(std::string text, const std::string& block) {
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return text + block + '\n';
}

std::string relative_display(const nb_core::VaultDir& vault, const fs::path& path) {
  return path.lexically_relative(vault.root()).string();
}

}  // namespace

// The names are copied into the closure, because it runs later, when the viewed strings may be
// gone. An empty result tells the caller that this text needs no change.
PatchTransform rename_transform(std::string_view old_name, std::string_view new_name) {
  return [o = std::string(old_name), n = std::string(new_name)](std::string_view text) -> std::optional<Rewrite> {
    auto r = rewrite_tags_in_content(text, o, n);
    if (r.count == 0) return std::nullopt;
    return r;
  };
}

// planned_lines are the inbox lines found at planning time, in order. The deletion is run again on
// the current text and its lines are compared with them as a whole: one differing line makes all
// of the note's task lines stay in it, without the tag.
PatchTransform delete_transform(std::string_view tag, std::optional<std::string_view> transfer, bool to_inbox,
                                std::vector<std::string> planned_lines) {
  std::optional<std::string> t = transfer ? std::optional<std::string>(std::string(*transfer)) : std::nullopt;
  return [tag = std::string(tag), t, to_inbox,
          planned = std::move(planned_lines)](std::string_view text) -> std::optional<Rewrite> {
    auto r = delete_tag_in_content(text, tag, t, to_inbox);
    // Lines leave a note only when they are the ones the inbox receives; a
    // note changed since planning keeps its task lines instead.
    if (r.inbox_lines != planned) r = delete_tag_in_content(text, tag, t, false);
    if (r.count == 0 && planned.empty()) return std::nullopt;
    return Rewrite{std::move(r.text), r.count};
  };
}

// inner may be null, or may find nothing to change; the block is appended in both cases, to the
// unchanged text. The count is that of inner, since the block adds no replacements.
PatchTransform appending(PatchTransform inner, std::string block) {
  return [inner = std::move(inner), block = std::move(block)](std::string_view text) -> std::optional<Rewrite> {
    Rewrite r{std::string(text), 0};
    if (inner)
      if (auto changed = inner(text)) r = std::move(*changed);
    r.text = append_block(std::move(r.text), block);
    return r;
  };
}

// The meaning of text_ and second_ depends on the kind: text_ holds the tag name, the path or the
// original failure, second_ the error detail or the rollback error. message() reads them by kind,
// so a change here needs one there.
RenameTagError RenameTagError::invalid_tag(std::string name) {
  RenameTagError e(Kind::InvalidTag);
  e.text_ = std::move(name);
  return e;
}
RenameTagError RenameTagError::identical() { return RenameTagError(Kind::Identical); }
RenameTagError RenameTagError::root_not_found(fs::path root) {
  RenameTagError e(Kind::RootNotFound);
  e.text_ = root.string();
  return e;
}
RenameTagError RenameTagError::io(fs::path path, std::string error) {
  RenameTagError e(Kind::Io);
  e.text_ = path.string();
  e.second_ = std::move(error);
  return e;
}
RenameTagError RenameTagError::rolled_back(std::string failure, fs::path backup_dir) {
  RenameTagError e(Kind::RolledBack);
  e.text_ = std::move(failure);
  e.backup_dir_ = std::move(backup_dir);
  return e;
}
RenameTagError RenameTagError::rollback_failed(std::string failure, std::string rollback_error, fs::path backup_dir) {
  RenameTagError e(Kind::RollbackFailed);
  e.text_ = std::move(failure);
  e.second_ = std::move(rollback_error);
  e.backup_dir_ = std::move(backup_dir);
  return e;
}

std::string RenameTagError::message() const {
  switch (kind_) {
    case Kind::InvalidTag:
      return "invalid tag (must be [A-Za-z0-9_-]+, non-empty): " + text_;
    case Kind::Identical:
      return "new tag is identical to old tag";
    case Kind::RootNotFound:
      return "vault root not found: " + text_;
    case Kind::Io:
      return "io error on " + text_ + ": " + second_;
    case Kind::RolledBack:
      return "operation rolled back: " + text_ + " (backup at " + debug_path(backup_dir_) + ")";
    case Kind::RollbackFailed:
      return "rollback failed: original error: " + text_ + "; rollback error: " + second_ + "; backup at " +
             debug_path(backup_dir_);
  }
  return {};
}

// The files the vault scan indexes: hidden entries, "target" and
// "node_modules" folders (a ".git" too) are never rewritten.
std::vector<fs::path> collect_markdown_files(const nb_core::VaultDir& vault) {
  return move_ops::detail::walk_notes(vault);
}

// Reads only, and returns the notes that would change. Names are checked before the disk is
// touched, and a change of ASCII case alone is rejected as identical. One unreadable note fails
// the whole plan, whereas one over the size bound is left out.
TagResult<std::vector<fs::path>> plan_rename_tag(const nb_core::VaultDir& vault, std::string_view old_name,
                                                 std::string_view new_name) {
  if (!is_tag_name(old_name)) return std::unexpected(RenameTagError::invalid_tag(std::string(old_name)));
  if (!is_tag_name(new_name)) return std::unexpected(RenameTagError::invalid_tag(std::string(new_name)));
  if (same_tag(old_name, new_name)) return std::unexpected(RenameTagError::identical());
  if (auto ok = check_root(vault); !ok) return std::unexpected(ok.error());
  std::vector<fs::path> out;
  for (auto& path : collect_markdown_files(vault)) {
    auto text = read_note(vault, path, "tag rename");
    if (!text) return std::unexpected(text.error());
    if (*text && rewrite_tags_in_content(**text, old_name, new_name).count > 0) out.push_back(std::move(path));
  }
  return out;
}

// Recomputes each note from its current text rather than from the plan; a note that can no longer
// be read or no longer has the tag is passed over. The names are used as given, since the checks
// are in plan_rename_tag.
TagResult<PatchReport> apply_rename_tag(const nb_core::VaultDir& vault, const std::vector<fs::path>& paths,
                                        std::string_view old_name, std::string_view new_name,
                                        const move_ops::MoveOptions& options) {
  std::vector<FilePatch> patches;
  size_t total = 0;
  for (const auto& path : paths) {
    auto text = read_note(vault, path, "tag rename");
    if (!text || !*text) continue;
    auto r = rewrite_tags_in_content(**text, old_name, new_name);
    if (r.count == 0) continue;
    total += r.count;
    patches.push_back(FilePatch{path, std::move(r.text), {}, r.count, true, rename_transform(old_name, new_name)});
  }
  return apply_patch_set(vault, std::move(patches), total, options, "rename-tag", old_name, new_name,
                         nlohmann::ordered_json::object());
}

// The tag is removed from each note or turned into transfer. Without transfer but with an inbox,
// tasks left untagged move to that note. A transfer wins over an inbox, because the task then
// keeps a tag.
TagResult<PatchReport> delete_tag_across_vault(const nb_core::VaultDir& vault, std::string_view tag,
                                               std::optional<std::string_view> transfer,
                                               std::optional<std::string_view> inbox,
                                               const move_ops::MoveOptions& options) {
  if (!is_tag_name(tag)) return std::unexpected(RenameTagError::invalid_tag(std::string(tag)));
  if (transfer) {
    if (!is_tag_name(*transfer)) return std::unexpected(RenameTagError::invalid_tag(std::string(*transfer)));
    if (same_tag(tag, *transfer)) return std::unexpected(RenameTagError::identical());
  }
  if (auto ok = check_root(vault); !ok) return std::unexpected(ok.error());
  const bool to_inbox = !transfer && inbox;

  std::vector<FilePatch> patches;
  std::vector<std::string> inbox_lines;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  extra["toInbox"] = to_inbox;
  extra["inbox"] = inbox ? std::string(*inbox) : std::string();
  extra["inboxBlock"] = "";
  size_t total = 0;
  for (auto& path : collect_markdown_files(vault)) {
    auto text = read_note(vault, path, "tag deletion");
    if (!text) return std::unexpected(text.error());
    if (!*text) continue;
    auto r = delete_tag_in_content(**text, tag, transfer, to_inbox);
    if (r.count == 0) continue;
    total += r.count;
    patches.push_back(FilePatch{std::move(path),
                                std::move(r.text),
                                {},
                                r.count,
                                true,
                                delete_transform(tag, transfer, to_inbox, r.inbox_lines)});
    // The transform above received its own copy of these lines, so they may be moved out only
    // after the patch is built.
    for (auto& l : r.inbox_lines) inbox_lines.push_back(std::move(l));
  }

  if (inbox && !inbox_lines.empty()) {
    std::string block;
    for (size_t i = 0; i < inbox_lines.size(); ++i) {
      if (i) block += '\n';
      block += inbox_lines[i];
    }
    extra["inboxBlock"] = block;
    const fs::path inbox_path = vault.root() / fs::path(std::string(*inbox));
    // The inbox may itself contain the tag and so already have a patch. That patch is extended
    // instead of adding a second one, since both would use the same backup path. Comparing by
    // components makes "a//b.md" equal "a/b.md".
    auto same = std::find_if(patches.begin(), patches.end(), [&](const FilePatch& p) {
      return std::equal(p.path.begin(), p.path.end(), inbox_path.begin(), inbox_path.end());
    });
    if (same != patches.end()) {
      same->new_content = append_block(std::move(same->new_content), block);
      // The deletion runs before the appending, so a task that stood in the inbox itself leaves
      // its old place and comes back at the end.
      same->transform = appending(std::move(same->transform), block);
    } else if (auto st = vault.stat(inbox_path); st && S_ISREG(st->st_mode)) {
      auto text = read_note(vault, inbox_path, "tag deletion");
      if (!text) return std::unexpected(text.error());
      // The inbox itself over the bound: the lines stay in their notes.
      if (!*text)
        return std::unexpected(
            RenameTagError::io(inbox_path, "file is too large (at most 64 MiB) to take the task lines"));
      patches.push_back(
          FilePatch{inbox_path, append_block(std::move(**text), block), {}, 0, true, appending(nullptr, block)});
    } else {
      // With existed false, apply_patch_set creates the note; the transform serves the case that
      // the file has appeared by then, and appends to it.
      patches.push_back(FilePatch{inbox_path, block + '\n', {}, 0, false, appending(nullptr, block)});
    }
  }
  return apply_patch_set(vault, std::move(patches), total, options, "delete-tag", tag, transfer.value_or(""), extra);
}

namespace {

// Used twice in a run: with complete false and the planned patches before the first rewrite, and
// with complete true and the patches really written at the end. Keys in extra replace equal ones
// set before them, but complete is set last.
std::string manifest_text(const nb_core::VaultDir& vault, const std::vector<FilePatch>& patches,
                          const move_ops::MoveOptions& options, std::string_view operation, std::string_view old_tag,
                          std::string_view new_tag, const nlohmann::ordered_json& extra, bool complete) {
  nlohmann::ordered_json manifest;
  manifest["timestamp"] = move_ops::iso_timestamp();
  manifest["operation"] = operation;
  manifest["oldTag"] = old_tag;
  manifest["newTag"] = new_tag;
  manifest["label"] = options.label;
  manifest["backupRetentionDays"] = options.backup_retention_days;
  manifest["patches"] = nlohmann::ordered_json::array();
  for (const auto& p : patches)
    manifest["patches"].push_back(
        {{"path", relative_display(vault, p.path)}, {"replacements", p.replacements}, {"existed", p.existed}});
  for (const auto& [key, value] : extra.items()) manifest[key] = value;
  manifest["complete"] = complete;
  return manifest.dump(2);
}

// The transform of a patch built without one: its planned text, provided the
// file still holds what it held when that text was made.
PatchTransform planned_text(const FilePatch& p, std::string original) {
  return [text = p.new_content, count = p.replacements,
          original = std::move(original)](std::string_view now) -> std::optional<Rewrite> {
    if (now != original) return std::nullopt;
    return Rewrite{text, count};
  };
}

}  // namespace

// Patches without a transform get one tied to the content their file has at this point, and a read
// failure ends the call before any backup or write. Files to be created have nothing to read and
// are passed over.
TagResult<PatchReport> apply_patch_set(const nb_core::VaultDir& vault, std::vector<FilePatch> patches,
                                       size_t total_replacements, const move_ops::MoveOptions& options,
                                       std::string_view operation, std::string_view old_tag, std::string_view new_tag) {
  for (auto& p : patches) {
    if (p.transform || !p.existed) continue;
    auto text = note_file::read(vault, p.path);
    if (!text) return std::unexpected(RenameTagError::io(p.path, text.error().message()));
    p.transform = planned_text(p, std::move(*text));
  }
  return apply_patch_set(vault, std::move(patches), total_replacements, options, operation, old_tag, new_tag,
                         nlohmann::ordered_json::object());
}

// Patches are handled in order, and a hard failure undoes those already written. A note that keeps
// changing under the rewrite is only reported, and the run goes on. Each patch is updated as it is
// written, since the rollback and the last manifest read it.
TagResult<PatchReport> apply_patch_set(const nb_core::VaultDir& vault, std::vector<FilePatch> patches,
                                       size_t total_replacements, const move_ops::MoveOptions& options,
                                       std::string_view operation, std::string_view old_tag, std::string_view new_tag,
                                       const nlohmann::ordered_json& extra) {
  (void)total_replacements;  // counted again from what is written
  if (patches.empty()) return PatchReport{};
  auto backup = move_ops::make_backup_dir(vault, options.label);
  if (!backup) return std::unexpected(RenameTagError::io(vault.root(), backup.error().message()));
  const fs::path manifest_path = *backup / "_manifest.json";
  // The intent, before the first write.
  if (auto w = vault.write_atomic(manifest_path,
                                  manifest_text(vault, patches, options, operation, old_tag, new_tag, extra, false),
                                  {.discard_on_failure = true});
      !w)
    return std::unexpected(RenameTagError::io(*backup, w.error().message()));

  PatchReport report{*backup, 0, 0, {}};
  // These pointers lead into patches, which must not grow or be reordered from here on.
  std::vector<FilePatch*> written;
  for (auto& p : patches) {
    const fs::path copy = *backup / p.path.lexically_relative(vault.root());
    nb_core::Result<note_rewrite::Done> done = note_rewrite::Done{};
    size_t count = 0;
    // Checked again now: a planned new file that has appeared since goes to the other branch,
    // where its transform is applied to its actual content.
    if (!p.existed && !vault.lstat(p.path)) {
      // A new inbox note: created, never over a file that appeared meanwhile.
      if (auto w = vault.write_atomic(p.path, p.new_content, {.discard_on_failure = true}); !w) {
        done = std::unexpected(w.error());
      } else {
        done->outcome = note_rewrite::Outcome::Written;
        done->written = p.new_content;
        count = p.replacements;
      }
    } else {
      const note_rewrite::Transform transform = [&](std::string_view text) -> std::optional<std::string> {
        auto r = p.transform ? p.transform(text) : std::optional<Rewrite>(Rewrite{p.new_content, p.replacements});
        // Set on each call, so it belongs to the last text the transform was given, not to the
        // planned one.
        count = r ? r->count : 0;
        if (!r || r->text == text) return std::nullopt;
        return std::move(r->text);
      };
      done = note_rewrite::rewrite(vault, p.path, copy, transform);
      if (done && done->outcome == note_rewrite::Outcome::Written) p.backup_path = copy;
    }
    if (!done) {
      const std::string failure = "write " + p.path.string() + " failed: " + done.error().message();
      // Every file already written is put back, newest first; a copy that cannot
      // be restored does not stop the others.
      std::vector<std::string> rollback_errors;
      for (auto it = written.rbegin(); it != written.rend(); ++it) {
        const FilePatch& back = **it;
        // The backup is looked at first: a file planned as new that had appeared meanwhile has one
        // and is restored, and only a file created here is removed.
        if (!back.backup_path.empty()) {
          // The hash is of the text this run wrote, which took the place of the planned text in
          // new_content.
          if (auto r = note_rewrite::restore(vault, back.path, back.backup_path,
                                             nb_core::fs::content_hash(back.new_content));
              !r)
            rollback_errors.push_back("restore " + back.path.string() + ": " + r.error().message());
        } else if (!back.existed) {
          (void)vault.unlink(back.path);
        }
      }
      // The manifest keeps complete false after a rollback, whether it succeeded or not.
      if (rollback_errors.empty()) return std::unexpected(RenameTagError::rolled_back(failure, *backup));
      return std::unexpected(
          RenameTagError::rollback_failed(failure, move_ops::cap_failures(rollback_errors), *backup));
    }
    if (done->outcome == note_rewrite::Outcome::KeptChanging) {
      report.not_rewritten.push_back(relative_display(vault, p.path));
      continue;
    }
    if (done->outcome != note_rewrite::Outcome::Written) continue;
    p.new_content = std::move(done->written);
    p.replacements = count;
    report.replacements += count;
    written.push_back(&p);
  }
  report.files_changed = written.size();

  std::vector<FilePatch> done_patches;
  // Only notes really written are listed, with their final counts; this manifest takes the place
  // of the first. The notes are done by now, so a failure to write it does not fail the run.
  for (const FilePatch* p : written) done_patches.push_back(FilePatch{p->path, {}, {}, p->replacements, p->existed});
  (void)vault.write_atomic(manifest_path,
                           manifest_text(vault, done_patches, options, operation, old_tag, new_tag, extra, true),
                           {.discard_on_failure = true});
  (void)move_ops::sweep_old_backups(vault, options.backup_retention_days);
  return report;
}

}  // namespace nb_vault::rename_tag
