/*
 * Moves files, folders and single task lines of notes into entry folders of the trash, lists those
 * entries and puts them back. Trashing writes the metadata before it touches the vault's content,
 * and restoring removes the entry after the content is back, so a step that fails midway does not
 * lose the item. The disk holds the whole state: the name of an entry folder is the id that
 * listing hands out and restoring takes. That name starts with a UTC time stamp, which gives the
 * list its order.
 */
#include "vault_ops/trash_entries.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/quote.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"
#include "tasks/task_edit.hpp"
#include "vault_ops/trash.hpp"

namespace fs = std::filesystem;

namespace nimbra::trash {
namespace {

auto logger() { return nb_core::log::get("nimbra::trash"); }

// Relative to the vault root, unlike the result of trash_dir. Both must name the same folder, or
// the sweep would look elsewhere than where entries are made.
const fs::path kTrashRel = fs::path(".nimbra") / "trash";
constexpr const char* kMetaName = ".meta.json";

// Times before 1970 are taken as 1970. The reentrant gmtime_r fills a local struct, so calls on
// several threads do not share a buffer.
std::tm utc(int64_t now) {
  std::time_t t = static_cast<std::time_t>(now < 0 ? 0 : now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The vault-relative form of a path the caller sent: checked as text, then
// normalised ("./a//b" is "a/b").
nb_core::Result<fs::path> checked_relative(const nb_core::VaultDir& vault, std::string_view rel) {
  auto abs = nb_vault::path_safety::sanitize_relative(vault.root(), rel);
  if (!abs) return nb_core::fail(abs.error());
  return vault.relative(*abs);
}

// The vault-relative path of an entry as the disk holds it: a name stored
// decomposed is found by the composed form the page sends.
nb_core::Result<fs::path> on_disk_relative(const nb_core::VaultDir& vault, std::string_view rel) {
  auto resolved = nb_vault::path_safety::resolve_relative(vault, rel);
  if (!resolved) return nb_core::fail(resolved.error());
  return vault.relative(resolved->abs);
}

// Where a trashed item lies in its entry folder: beside the metadata, or in a
// folder of its own when it has the metadata file's name.
fs::path item_place(const fs::path& entry, const fs::path& name) {
  return name == kMetaName ? entry / "_item" / name : entry / name;
}

// Whether `rel` lies in `.nimbra`, as written or where its folders' links
// lead; the refusal of a path that leaves the vault is the error.
nb_core::Result<bool> under_meta_folder(const nb_core::VaultDir& vault, const fs::path& rel) {
  return nb_vault::path_safety::in_meta_dir(vault, vault.root() / rel);
}

std::string abs_text(const nb_core::VaultDir& vault, const fs::path& rel) { return (vault.root() / rel).string(); }

nb_core::Status with_context(nb_core::Status s, std::string outer) {
  if (!s) return nb_core::fail(std::move(s.error()).context(std::move(outer)));
  return {};
}

// Writes `bytes` over `rel` atomically through the sibling "{name}.tmp"
// ("{stem}.md.tmp" for a name without a readable extension).
nb_core::Status write_atomic(const nb_core::VaultDir& vault, const fs::path& rel, std::string_view bytes) {
  const fs::path name = rel.filename();
  const std::string ext = name.extension().string();
  // A lone dot is no extension: "note." goes through "note.md.tmp", while "plan.txt" goes through
  // "plan.txt.tmp".
  const bool readable_ext = ext.size() > 1 && nb_core::unicode::valid_utf8(ext);
  nb_core::VaultDir::AtomicWrite how;
  how.tmp_name = (readable_ext ? name.string() : name.stem().string() + ".md") + ".tmp";
  return vault.write_atomic(rel, bytes, how);
}

nb_core::Status write_meta(const nb_core::VaultDir& vault, const fs::path& entry_rel, const TrashMeta& meta) {
  const fs::path meta_rel = entry_rel / kMetaName;
  return with_context(write_atomic(vault, meta_rel, meta_file_text(meta)),
                      fmt::format("write {}", abs_text(vault, meta_rel)));
}

// Creates the trash folder and a fresh entry folder named after `id`; returns
// the entry's vault-relative path.
nb_core::Result<fs::path> create_entry(const nb_core::VaultDir& vault, std::string id) {
  if (auto made = vault.mkdirs(kTrashRel); !made)
    return nb_core::fail(std::move(made.error()).context(fmt::format("create {}", abs_text(vault, kTrashRel))));
  // Another entry may take the name between the check and the mkdir; then the
  // next free suffix is tried.
  for (;;) {
    // `id` is passed as a copy, so suffixes do not pile up: after losing the race for "x-2" the
    // next round starts from "x" again and tries "x-3".
    const fs::path entry = kTrashRel / ensure_unique(vault, id);
    auto made = vault.mkdir(entry);
    if (made) return entry;
    // A taken name is the one error worth another round. Retrying on others, such as a full disk,
    // could loop without end.
    if (made.error().os_error() != EEXIST)
      return nb_core::fail(std::move(made.error()).context(fmt::format("create {}", abs_text(vault, entry))));
  }
}

// Deletes the entry folder with its content, so it must not be called once an item has been moved
// in. A failure is just logged, because the caller is already returning the error that led here.
void discard_entry(const nb_core::VaultDir& vault, const fs::path& entry) {
  if (auto r = vault.remove_all(entry); !r)
    logger()->warn("trash: removing unused entry failed path={} error={}", entry.string(), r.error().chain());
}

// Bytes that are not UTF-8 are refused because a line of the text goes into the JSON metadata, and
// nlohmann's dump throws on invalid UTF-8 by default.
nb_core::Result<std::string> read_utf8(const nb_core::VaultDir& vault, const fs::path& rel) {
  auto bytes = vault.read_file(rel);
  if (!bytes) return nb_core::fail(std::move(bytes.error()).context(fmt::format("read {}", abs_text(vault, rel))));
  if (!nb_core::unicode::valid_utf8(*bytes))
    return nb_core::fail(
        nb_core::Error("stream did not contain valid UTF-8").context(fmt::format("read {}", abs_text(vault, rel))));
  return std::move(*bytes);
}

// The raw line is passed on for tasks alone, so a stray `rawLine` in the metadata of another kind
// does not reach the page.
TrashEntry entry_of(std::string id, const TrashMeta& meta) {
  return TrashEntry{std::move(id),   meta.kind,      meta.original_path,
                    meta.deleted_at, meta.is_folder, meta.kind == "task" ? meta.raw_line : std::nullopt};
}

// An entry folder's name as sent by the page: one plain name.
bool plain_name(std::string_view id) {
  // The id is joined to the trash path, and restoring ends by removing that folder. An empty id or
  // "." would name the whole trash, and ".." would name `.nimbra`.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// `text` with the trashed line of `meta` put back: at its old line when the
// lines around that place read as they did when it was trashed, else at the
// end (after a line feed the text lacks). A line put in between takes the
// line end of the line before it (of the one after it at the top).
std::string with_task_back(const std::string& text, const TrashMeta& meta) {
  const auto lines = task_edit::lines_with_ends(text);
  const auto& around = meta.neighbours;
  // A missing line number becomes 0, which fails the range test below and sends the line to the
  // end.
  const uint64_t at = meta.original_line.value_or(0);
  auto reads = [&](uint64_t n, const std::optional<std::string>& want) {
    const bool exists = n >= 1 && n <= lines.size();
    return exists ? want && task_edit::line_body(lines[n - 1]) == *want : !want;
  };
  const bool in_place =
      around.present && at >= 1 && at <= lines.size() && reads(at - 1, around.before) && reads(at, around.after);
  if (!in_place) {
    std::string out = text;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    return out + *meta.raw_line + '\n';
  }
  const std::string_view next = at >= 2 ? lines[at - 2] : lines[at - 1];
  // What follows the body is the line's own ending, so a note with CRLF endings gets the task back
  // with CRLF.
  const std::string_view end = next.substr(task_edit::line_body(next).size());
  std::string out;
  out.reserve(text.size() + meta.raw_line->size() + 2);
  for (uint64_t n = 1; n <= lines.size(); ++n) {
    if (n == at) out.append(*meta.raw_line).append(end.empty() ? std::string_view("\n") : end);
    out += lines[n - 1];
  }
  return out;
}

}  // namespace

namespace {

// Optional keys are left out when unset, which lets the reader tell an absent value from an empty
// one. With an ordered JSON type the keys keep the order in which they are set here.
template <class J>
J meta_json(const TrashMeta& meta) {
  J j;
  j["kind"] = meta.kind;
  j["originalPath"] = meta.original_path;
  j["deletedAt"] = meta.deleted_at;
  j["isFolder"] = meta.is_folder;
  if (meta.raw_line) j["rawLine"] = *meta.raw_line;
  if (meta.original_line) j["originalLine"] = *meta.original_line;
  if (meta.neighbours.present) {
    // Null records that there was no line on that side, as at the top or the bottom of the note.
    // Leaving out both keys means that the neighbours were not recorded.
    auto line_or_null = [](const std::optional<std::string>& l) { return l ? J(*l) : J(nullptr); };
    j["lineBefore"] = line_or_null(meta.neighbours.before);
    j["lineAfter"] = line_or_null(meta.neighbours.after);
  }
  return j;
}

}  // namespace

std::string meta_file_text(const TrashMeta& meta) { return meta_json<nlohmann::ordered_json>(meta).dump(2); }

nlohmann::ordered_json to_json(const TrashMeta& meta) { return meta_json<nlohmann::ordered_json>(meta); }

nlohmann::ordered_json to_json(const TrashEntry& e) {
  nlohmann::ordered_json j = {{"id", e.id},
                              {"kind", e.kind},
                              {"originalPath", e.original_path},
                              {"deletedAt", e.deleted_at},
                              {"isFolder", e.is_folder}};
  if (e.raw_line) j["rawLine"] = *e.raw_line;
  return j;
}

// A path, a deletion time and the folder flag of the right types are required. The other fields
// are optional, and a value of the wrong type there is passed over as if the key were missing.
nb_core::Result<TrashMeta> meta_from_json(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return nb_core::fail(std::string("trash meta is not an object"));
  auto str = [&](const char* key) -> const nlohmann::ordered_json* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  TrashMeta m;
  if (auto k = str("kind")) m.kind = k->get<std::string>();
  auto path = str("originalPath");
  auto at = str("deletedAt");
  auto folder = j.find("isFolder");
  if (!path) return nb_core::fail(std::string("missing field `originalPath`"));
  if (!at) return nb_core::fail(std::string("missing field `deletedAt`"));
  if (folder == j.end() || !folder->is_boolean()) return nb_core::fail(std::string("missing field `isFolder`"));
  m.original_path = path->get<std::string>();
  m.deleted_at = at->get<std::string>();
  m.is_folder = folder->get<bool>();
  if (auto raw = str("rawLine")) m.raw_line = raw->get<std::string>();
  // A negative or fractional number is ignored, and the task is then appended when it is restored.
  if (auto n = j.find("originalLine"); n != j.end() && n->is_number_unsigned()) m.original_line = n->get<uint64_t>();
  // Returns whether the key holds a string or null. Null counts as recorded but leaves `out`
  // empty, the sign for no line on that side.
  auto neighbour = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || !(it->is_string() || it->is_null())) return false;
    if (it->is_string()) out = it->get<std::string>();
    return true;
  };
  // Both or neither: half of them cannot tell the line's place.
  const bool before = neighbour("lineBefore", m.neighbours.before);
  const bool after = neighbour("lineAfter", m.neighbours.after);
  if (before && after) m.neighbours.present = true;
  else m.neighbours = {};
  return m;
}

nb_core::Result<TrashMeta> meta_from_text(std::string_view text) {
  auto parsed = nb_core::strict_json::parse_strict(text, {.refuse_repeats = false});
  if (!parsed) return nb_core::fail("invalid JSON: {}", parsed.error());
  return meta_from_json(*parsed);
}

// The sweep reads this text back with parse_rfc3339, so it must stay a full date and time with a
// zone. Time 0 gives "1970-01-01T00:00:00Z"; `tm_year` counts from 1900 and `tm_mon` from 0.
std::string now_iso8601(int64_t now) {
  auto tm = utc(now);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// 1714564800 gives "20240501T120000". The fixed width and the order from year to second make
// comparing text the same as comparing time, which list relies on. There are also no colons in it.
std::string stamp_for_id(int64_t now) {
  auto tm = utc(now);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// Makes the readable part of a task's entry name, with case kept: "- [ ] Buy milk, 2 litres"
// becomes "Buy-milk-2-litres". Leading checkboxes are dropped first so that they do not add words.
std::string task_slug(std::string_view line) {
  for (std::string_view box : {"- [ ] ", "- [x] ", "- [X] "}) {
    while (line.starts_with(box)) line.remove_prefix(box.size());
  }
  line = nb_core::unicode::trim_white_start(line);

  // Words of letters and digits; everything else separates them.
  std::vector<std::string> words;
  std::string word;
  const std::string text = nb_core::unicode::lossy_utf8(line);
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past one whole code point, so the bytes from `start` to `i` are that character.
    // The Unicode test keeps letters beyond ASCII in a word.
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0 && u_isalnum(c)) {
      word.append(text, start, i - start);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::string slug;
  for (size_t w = 0; w < words.size() && w < 6; ++w) {
    if (w) slug += '-';
    slug += words[w];
  }
  // A line without letters or digits, such as "- [ ] !!!", still needs a name.
  if (slug.empty()) return "task";
  // The test counts bytes but the cut counts code points, so no character is split. A slug of 50
  // ASCII letters is cut to 40, while 30 two-byte letters enter the branch at 60 bytes and stay
  // whole.
  if (slug.size() > 40) {
    int32_t i = 0, n = static_cast<int32_t>(slug.size());
    for (int chars = 0; chars < 40 && i < n; ++chars) U8_FWD_1(slug.data(), i, n);
    slug.resize(static_cast<size_t>(i));
  }
  return slug;
}

// Tries "x", then "x-2", "x-3" and so on. A failed lstat counts as free, and as another program
// may take the name afterwards, the mkdir in create_entry has the last word. A link counts as
// taken even when its target is gone.
std::string ensure_unique(const nb_core::VaultDir& vault, std::string id) {
  if (!vault.lstat(kTrashRel / id)) return id;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", id, n);
    if (!vault.lstat(kTrashRel / candidate)) return candidate;
  }
}

nb_core::Result<TrashEntry> move_to_trash(const nb_core::VaultDir& vault, std::string_view path, int64_t now) {
  const std::string trimmed(nb_core::unicode::trim_white(path));
  if (trimmed.empty()) return nb_core::fail(std::string("vault-relative path must not be empty"));
  auto rel = on_disk_relative(vault, trimmed);
  if (!rel) return nb_core::fail(rel.error());
  if (rel->empty() || *rel == ".") return nb_core::fail(std::string("the vault root cannot be trashed"));
  // The trash lies inside `.nimbra`, so trashing that folder would mean moving it into itself.
  auto meta_dir = under_meta_folder(vault, *rel);
  if (!meta_dir) return nb_core::fail(meta_dir.error());
  if (*meta_dir) return nb_core::fail(std::string(".nimbra/ cannot be trashed"));

  // The entry itself, a link included, is what moves; its target stays.
  auto st = vault.lstat(*rel);
  if (!st) return nb_core::fail("path does not exist: {}", abs_text(vault, *rel));
  // A link to a folder is recorded as no folder, since lstat describes the link.
  const bool is_folder = S_ISDIR(st->st_mode);
  // The lossy name goes into the id, which is written out as text. The item itself is placed under
  // its unchanged file name further down.
  const std::string name = nb_core::unicode::lossy_utf8(rel->filename().native());

  TrashMeta meta;
  meta.original_path = trimmed;
  meta.deleted_at = now_iso8601(now);
  meta.is_folder = is_folder;
  auto entry = create_entry(vault, fmt::format("{}-{}", stamp_for_id(now), name));
  if (!entry) return nb_core::fail(entry.error());
  // Written before the move: if this fails, the item has not left its place and just the new entry
  // folder has to go.
  if (auto w = write_meta(vault, *entry, meta); !w) {
    discard_entry(vault, *entry);
    return nb_core::fail(w.error());
  }
  const fs::path place = item_place(*entry, rel->filename());
  // True when the item has the metadata file's name and needs the extra folder. Moved straight
  // into the entry it would meet the `.meta.json` written above.
  if (place.parent_path() != *entry) {
    if (auto made = vault.mkdirs(place.parent_path()); !made) {
      discard_entry(vault, *entry);
      return nb_core::fail(std::move(made.error()).context(fmt::format("create {}", abs_text(vault, place))));
    }
  }
  if (auto moved = vault.rename(*rel, place, /*replace=*/false); !moved) {
    discard_entry(vault, *entry);
    return nb_core::fail(
        std::move(moved.error()).context(fmt::format("rename {} → {}", abs_text(vault, *rel), abs_text(vault, place))));
  }
  // The id is read from the folder that was made, because it may carry a suffix that the requested
  // name lacked.
  return entry_of(entry->filename().string(), meta);
}

nb_core::Result<TrashEntry> move_task_to_trash(const nb_core::VaultDir& vault, std::string_view note, uint64_t line,
                                               const std::optional<std::string>& expected, int64_t now) {
  const std::string trimmed(nb_core::unicode::trim_white(note));
  if (trimmed.empty()) return nb_core::fail(std::string("file path must not be empty"));
  auto rel = checked_relative(vault, trimmed);
  if (!rel) return nb_core::fail(rel.error());
  auto meta_dir = under_meta_folder(vault, *rel);
  if (!meta_dir) return nb_core::fail(meta_dir.error());
  if (*meta_dir) return nb_core::fail(std::string(".nimbra/ tasks cannot be trashed"));
  // Lines count from 1. A 0 would wrap around in the `line - 1` index below.
  if (line == 0) return nb_core::fail(std::string("line number must be 1-based"));

  auto st = vault.stat(*rel);
  if (!st || !S_ISREG(st->st_mode)) return nb_core::fail("not a file: {}", abs_text(vault, *rel));
  auto text = read_utf8(vault, *rel);
  if (!text) return nb_core::fail(text.error());
  const auto lines = task_edit::lines_with_ends(*text);
  if (line > lines.size()) return nb_core::fail("line {} out of range (file has {} lines)", line, lines.size());
  const std::string raw(task_edit::line_body(lines[line - 1]));
  // The caller's copy of the line guards against cutting a different one after the note has
  // changed. Without `expected` whatever stands at that number is taken.
  if (expected && *expected != raw)
    return nb_core::fail("NB_STALE_LINE: line {} in {} changed since it was listed (expected {}, found {})", line,
                         trimmed, nb_core::quoted(*expected), nb_core::quoted(raw));

  TrashMeta meta;
  meta.kind = "task";
  meta.original_path = trimmed;
  meta.deleted_at = now_iso8601(now);
  meta.raw_line = raw;
  meta.original_line = line;
  // Set even for a note of one line, where both neighbours stay empty: that says "no lines
  // around", which is different from "not recorded".
  meta.neighbours.present = true;
  if (line >= 2) meta.neighbours.before = std::string(task_edit::line_body(lines[line - 2]));
  if (line < lines.size()) meta.neighbours.after = std::string(task_edit::line_body(lines[line]));
  auto entry = create_entry(vault, fmt::format("{}-task-{}", stamp_for_id(now), task_slug(raw)));
  if (!entry) return nb_core::fail(entry.error());
  // The metadata holds the cut line, so it must be on disk before the note is rewritten without
  // it.
  if (auto w = write_meta(vault, *entry, meta); !w) {
    discard_entry(vault, *entry);
    return nb_core::fail(w.error());
  }

  // The pieces still have their line ends, so joining them again leaves the rest of the note byte
  // for byte as it was.
  std::string rest;
  rest.reserve(text->size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != line - 1) rest += lines[i];
  }
  if (auto w = write_atomic(vault, *rel, rest); !w) {
    discard_entry(vault, *entry);
    return nb_core::fail(std::move(w.error()).context(fmt::format("update {}", abs_text(vault, *rel))));
  }
  return entry_of(entry->filename().string(), meta);
}

nb_core::Result<TrashMeta> restore_from_trash(const nb_core::VaultDir& vault, std::string_view id) {
  const fs::path entry = kTrashRel / std::string(id);
  // The name is checked before the disk is asked. The empty error is a filler that the caller
  // never sees, as the next line replaces it with "not found".
  auto est = plain_name(id) ? vault.lstat(entry) : nb_core::Result<struct stat>(nb_core::fail(std::string()));
  if (!est || !S_ISDIR(est->st_mode)) return nb_core::fail("trash entry not found: {}", id);

  const fs::path meta_rel = entry / kMetaName;
  auto bytes = vault.read_file(meta_rel);
  if (!bytes) return nb_core::fail(std::move(bytes.error()).context(fmt::format("read {}", abs_text(vault, meta_rel))));
  auto meta = meta_from_text(*bytes);
  if (!meta) return nb_core::fail(std::move(meta.error()).context(fmt::format("parse {}", abs_text(vault, meta_rel))));

  // The metadata may have been edited by hand: its path is outside input.
  auto target = checked_relative(vault, nb_core::unicode::trim_white(meta->original_path));
  if (!target) return nb_core::fail(target.error());
  auto meta_dir = under_meta_folder(vault, *target);
  if (!meta_dir) return nb_core::fail(meta_dir.error());
  if (target->empty() || *meta_dir)
    return nb_core::fail("trash entry has an invalid original path: {}", meta->original_path);
  // The folder the item came from may have been deleted since. An empty parent is the vault root,
  // which is there already.
  auto make_parent = [&]() -> nb_core::Status {
    const fs::path parent = target->parent_path();
    if (parent.empty()) return {};
    return with_context(vault.mkdirs(parent), fmt::format("create parent {}", abs_text(vault, parent)));
  };
  // Deletes whatever the entry folder still holds, so it may run only after the content is back in
  // the vault.
  auto remove_entry = [&]() -> nb_core::Status {
    auto r = vault.remove_all(entry);
    if (!r)
      return nb_core::fail(
          std::move(r.error()).context(fmt::format("remove emptied trash entry {}", abs_text(vault, entry))));
    return {};
  };

  if (meta->kind == "task") {
    if (!meta->raw_line) return nb_core::fail(std::string("task trash entry is missing rawLine"));
    if (auto p = make_parent(); !p) return nb_core::fail(p.error());
    // Stays empty when the note no longer exists. The note is then created again with the task as
    // its single line.
    std::string text;
    if (auto st = vault.stat(*target); st && S_ISREG(st->st_mode)) {
      auto old = vault.read_file(*target);
      if (!old) return nb_core::fail(std::move(old.error()).context(fmt::format("read {}", abs_text(vault, *target))));
      text = std::move(*old);
    }
    text = with_task_back(text, *meta);
    if (auto w = write_atomic(vault, *target, text); !w)
      return nb_core::fail(std::move(w.error()).context(fmt::format("append task to {}", abs_text(vault, *target))));
    if (auto r = remove_entry(); !r) return nb_core::fail(r.error());
    return meta;
  }

  // Looking first gives a plain error before any parent folder is made. The rename below refuses
  // to replace as well, for a file that turns up in between, and its EEXIST yields the same
  // message.
  if (vault.lstat(*target))
    return nb_core::fail("cannot restore: destination already exists: {}", abs_text(vault, *target));
  if (auto p = make_parent(); !p) return nb_core::fail(p.error());
  if (!target->has_filename()) return nb_core::fail(std::string("original path has no basename"));
  const fs::path item = item_place(entry, target->filename());
  if (!vault.lstat(item)) return nb_core::fail("trash entry corrupt: content {} missing", abs_text(vault, item));
  if (auto moved = vault.rename(item, *target, /*replace=*/false); !moved) {
    if (moved.error().os_error() == EEXIST)
      return nb_core::fail("cannot restore: destination already exists: {}", abs_text(vault, *target));
    return nb_core::fail(std::move(moved.error())
                             .context(fmt::format("rename {} → {}", abs_text(vault, item), abs_text(vault, *target))));
  }
  if (auto r = remove_entry(); !r) return nb_core::fail(r.error());
  return meta;
}

nb_core::Result<std::vector<TrashEntry>> list(const nb_core::VaultDir& vault) {
  std::vector<TrashEntry> out;
  // The trash folder is made with the first entry, so a vault without one simply has an empty
  // list.
  if (!vault.lstat(kTrashRel)) return out;
  auto entries = vault.list(kTrashRel);
  if (!entries) return nb_core::fail(entries.error());
  for (const auto& e : *entries) {
    if (e.kind != nb_core::VaultDir::Entry::Kind::Dir) continue;
    const fs::path meta_rel = kTrashRel / e.name / kMetaName;
    auto bytes = vault.read_file(meta_rel);
    // A folder without readable metadata is passed over silently, while metadata that does not
    // parse is logged. Neither makes the whole list fail.
    if (!bytes) continue;
    auto meta = meta_from_text(*bytes);
    if (!meta) {
      logger()->warn("trash meta unreadable, skipping path={} error={}", abs_text(vault, meta_rel),
                     meta.error().chain());
      continue;
    }
    out.push_back(entry_of(e.name, *meta));
  }
  // Ids begin with the time stamp, so descending text order puts the newest first. Entries of the
  // same second are ordered by the rest of the name.
  std::sort(out.begin(), out.end(), [](const TrashEntry& a, const TrashEntry& b) { return a.id > b.id; });
  return out;
}

}  // namespace nimbra::trash
