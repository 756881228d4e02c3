/*
 * Finds operations under the backups folder whose manifest still says they are incomplete, and
 * carries one forward to its end or back to its start. The manifest is loaded into an Op, whose
 * list of notes and text transform serve both directions. Leftover temporary siblings are cleared
 * first, then each note is handled, and the manifest is marked complete last, so an error on the
 * way leaves the operation pending and it can be resolved again. A note's backup copy is the
 * evidence of its old text: undoing relies on it, and finishing checks it before appending to an
 * inbox.
 */
#include "nb_vault/op_recovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "move_io.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/note_rewrite.hpp"
#include "nb_vault/rename_tag.hpp"

namespace fs = std::filesystem;

namespace nb_vault::op_recovery {
namespace {

namespace mo = move_ops;
namespace nr = note_rewrite;
namespace rt = rename_tag;
using Json = nlohmann::ordered_json;

const fs::path kBackups = fs::path(".nimbra") / "backups";

struct Note {
  fs::path path;        // vault-relative, where it lay before the operation
  fs::path write_path;  // vault-relative, where the operation writes it
  // False for a note the operation was to create: it has no old text and so no backup copy.
  // Finishing writes it, undoing deletes it.
  bool existed = true;
};

struct Op {
  Json manifest;
  fs::path backup;  // vault-relative
  std::string operation;
  fs::path from, to;  // vault-relative, moves only
  std::vector<Note> notes;
  nr::Transform transform;
  std::string inbox_block;  // a tag deletion's lines for the inbox
};

// A missing key and a value that is not a string both give an empty string, so callers handle the
// two alike.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A path of a manifest, vault-relative: move manifests hold absolute paths
// under the root the move resolved (links in it resolved).
std::optional<fs::path> vault_relative(const nb_core::VaultDir& vault, const std::string& text) {
  const fs::path p(text);
  if (!p.is_absolute()) return p.lexically_normal();
  // An absolute path is first tried against the root as the vault spells it, then against the root
  // with links resolved: with the canonical root /b/v, /b/v/x/n.md becomes x/n.md. A path under
  // neither gives nothing.
  if (auto rel = vault.relative(p)) return *rel;
  std::error_code ec;
  const fs::path canonical = fs::canonical(vault.root(), ec);
  if (ec || !nb_core::vault_path::is_under(p, canonical)) return std::nullopt;
  return p.lexically_relative(canonical);
}

nb_core::Result<Json> read_manifest(const nb_core::VaultDir& vault, const fs::path& backup) {
  auto bytes = vault.read_file(backup / "_manifest.json");
  if (!bytes) return std::unexpected(bytes.error());
  auto j = nb_core::strict_json::parse_strict(*bytes, {.refuse_repeats = false});
  if (!j || !j->is_object()) return nb_core::fail("{}: not a manifest", (backup / "_manifest.json").string());
  return std::move(*j);
}

// Only an explicit boolean false counts. A manifest without the key, or with another type there,
// is treated as complete and is neither listed nor resumed.
bool incomplete(const Json& manifest) {
  auto it = manifest.find("complete");
  return it != manifest.end() && it->is_boolean() && !it->get<bool>();
}

// The move's link rewrite, with the stem index of the vault as it was before
// the move, rebuilt from the vault now.
nr::Transform move_transform(const nb_core::VaultDir& vault, const Json& m) {
  mo::StemRenames stems;
  if (auto it = m.find("stemRenames"); it != m.end() && it->is_object())
    for (const auto& [k, v] : it->items())
      if (v.is_string()) stems.emplace(k, v.get<std::string>());
  // Shared ownership keeps the index alive inside the returned transform, which is copied for each
  // note, without copying the index itself.
  auto targets = std::make_shared<mo::LinkTargets>();
  std::map<std::string, std::string> back;
  if (auto it = m.find("moved"); it != m.end() && it->is_object())
    for (const auto& [k, v] : it->items())
      if (v.is_string()) {
        targets->moved.emplace(k, v.get<std::string>());
        back.emplace(v.get<std::string>(), k);
      }
  for (const auto& note : mo::detail::walk_notes(vault)) {
    std::string rel = mo::path_to_unix(note.lexically_relative(vault.root()));
    // Maps a note that has already moved back to its old path. With a/n.md moved to b/n.md, the
    // file found at b/n.md is indexed as a/n.md; if the rename has not happened yet, a/n.md is
    // found as it is. Both states give the same index.
    if (auto b = back.find(rel); b != back.end()) rel = b->second;
    const fs::path as_path(rel);
    targets->by_stem[mo::fold(as_path.stem().native())].insert(rel);
  }
  return [stems = std::move(stems), targets](std::string_view text) -> std::optional<std::string> {
    auto r = mo::rewrite_wikilinks(text, stems, targets.get());
    if (r.replacements == 0) return std::nullopt;
    return std::move(r.text);
  };
}

nr::Transform tag_transform(rt::PatchTransform t) {
  return [t = std::move(t)](std::string_view text) -> std::optional<std::string> {
    auto r = t(text);
    // Unchanged text counts as nothing to do, so such a note is neither written nor counted.
    if (!r || r->text == text) return std::nullopt;
    return std::move(r->text);
  };
}

nb_core::Result<Op> load(const nb_core::VaultDir& vault, std::string_view id) {
  // The id becomes one folder name below the backups folder. A slash, "." or ".." would lead to
  // another folder, and a zero byte would cut the name short in a system call.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos)
    return nb_core::fail("no such operation: {}", id);
  Op op;
  op.backup = kBackups / std::string(id);
  auto m = read_manifest(vault, op.backup);
  if (!m) return nb_core::fail("no such operation: {}", id);
  op.manifest = std::move(*m);
  if (!incomplete(op.manifest)) return nb_core::fail("the operation {} is complete", id);
  op.operation = str(op.manifest, "operation");
  const Json patches = op.manifest.value("patches", Json::array());
  if (op.operation == "move") {
    auto from = vault_relative(vault, str(op.manifest, "from"));
    auto to = vault_relative(vault, str(op.manifest, "to"));
    if (!from || !to) return nb_core::fail("the operation {} belongs to another vault", id);
    op.from = *from;
    op.to = *to;
    for (const auto& p : patches) {
      auto path = vault_relative(vault, str(p, "path"));
      if (!path) continue;
      fs::path write_path = *path;
      // Patches hold the paths from before the move, so a note inside the moved folder gets a
      // second path: moving a to b/c turns a/x.md into b/c/x.md. For the moved note itself the
      // rest is ".", and the destination is taken alone rather than with "." appended.
      if (nb_core::vault_path::is_under(*path, op.from)) {
        const fs::path rest = path->lexically_relative(op.from);
        write_path = rest == "." ? op.to : op.to / rest;
      }
      op.notes.push_back({*path, write_path, true});
    }
    op.transform = move_transform(vault, op.manifest);
    return op;
  }
  const std::string old_tag = str(op.manifest, "oldTag"), new_tag = str(op.manifest, "newTag");
  std::string inbox;
  if (op.operation == "rename-tag") {
    op.transform = tag_transform(rt::rename_transform(old_tag, new_tag));
  } else if (op.operation == "delete-tag") {
    const bool to_inbox = op.manifest.value("toInbox", false);
    inbox = str(op.manifest, "inbox");
    op.inbox_block = str(op.manifest, "inboxBlock");
    // The task lines the deletion takes out are the ones recorded for the inbox.
    op.transform =
        tag_transform([tag = old_tag, t = new_tag, to_inbox](std::string_view text) -> std::optional<rt::Rewrite> {
          std::optional<std::string_view> tr;
          // An empty new tag means there is none to put in place of the deleted one. The view
          // points into the lambda's own string, so it stays valid during the call.
          if (!t.empty()) tr = t;
          auto r = rt::delete_tag_in_content(text, tag, tr, to_inbox);
          if (r.count == 0) return std::nullopt;
          return rt::Rewrite{std::move(r.text), r.count};
        });
  } else {
    return nb_core::fail("the operation {} cannot be resumed: {}", id, op.operation);
  }
  for (const auto& p : patches) {
    const fs::path path = fs::path(str(p, "path")).lexically_normal();
    // Unlike a move's paths, these must be relative; an empty or absolute one, or one the vault
    // cannot place, drops that patch without failing the load.
    if (path.empty() || path.is_absolute() || !vault.relative(path)) continue;
    op.notes.push_back({path, path, p.value("existed", true)});
  }
  if (!inbox.empty() && !op.inbox_block.empty()) {
    // Only the inbox note appends the block (see transform_for).
    const fs::path inbox_path = fs::path(inbox).lexically_normal();
    // A working key held in memory only: mark_complete erases it before the manifest is written.
    // Both this path and the notes' paths are normalized, which lets transform_for compare them as
    // strings.
    op.manifest["__inbox"] = inbox_path.string();
  }
  return op;
}

// The transform of one note of `op`.
nr::Transform transform_for(const Op& op, const Note& note) {
  if (op.inbox_block.empty() || note.path.string() != str(op.manifest, "__inbox")) return op.transform;
  // For the inbox this never answers "nothing to do": the block is appended even when the tag
  // transform changes nothing. Text "a" with block "- x" becomes "a\n- x\n". A second run would
  // append the block again, so resolve skips an inbox that already has its backup copy.
  return [base = op.transform, block = op.inbox_block](std::string_view text) -> std::optional<std::string> {
    std::string t = base(text).value_or(std::string(text));
    if (!t.empty() && !t.ends_with('\n')) t += '\n';
    return t + block + '\n';
  };
}

// Uses the path from before the operation, even for a note that now lies elsewhere, so finishing
// and undoing look for the same copy.
fs::path copy_of(const Op& op, const Note& n) { return op.backup / n.path; }

// A temporary sibling either holds the note's text from before its rewrite
// (the operation stopped between the exchange and moving it into the backup)
// or a new text never put in place; the first becomes the backup copy.
void clear_temps(const nb_core::VaultDir& vault, const Op& op, const Note& n, const fs::path& where) {
  const auto transform = transform_for(op, n);
  for (const auto& sibling : nr::temp_siblings(where)) {
    if (!vault.lstat(sibling)) continue;
    auto held = vault.read_file(sibling);
    auto now = vault.read_file(where);
    const fs::path copy = copy_of(op, n);
    // An existing backup copy is never replaced. Without one, the sibling is taken for the old
    // text only if transforming it gives exactly what the note holds now: a sibling with "[[Old]]"
    // beside a note with "[[New]]", when Old was renamed to New. Otherwise the sibling is deleted.
    if (held && now && !vault.lstat(copy)) {
      auto made = transform(*held);
      if (made && *made == *now && vault.mkdirs(copy.parent_path()) && vault.rename(sibling, copy, false)) continue;
    }
    (void)vault.unlink(sibling);
  }
}

nb_core::Status mark_complete(const nb_core::VaultDir& vault, Op& op, const char* how) {
  op.manifest.erase("__inbox");
  op.manifest["complete"] = true;
  op.manifest["recovered"] = how;
  return vault.write_atomic(op.backup / "_manifest.json", op.manifest.dump(2), {.discard_on_failure = true});
}

std::string display(const fs::path& rel) { return mo::path_to_unix(rel); }

}  // namespace

Json to_json(const Pending& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["operation"] = p.operation;
  j["label"] = p.label;
  j["from"] = p.from;
  j["to"] = p.to;
  j["notes"] = p.notes;
  j["started"] = p.started;
  return j;
}

Json to_json(const Resolved& r) {
  Json j = Json::object();
  j["rewritten"] = r.rewritten;
  j["restored"] = r.restored;
  j["leftAsIs"] = r.left;
  return j;
}

std::vector<Pending> find_incomplete(const nb_core::VaultDir& vault) {
  std::vector<Pending> out;
  auto entries = vault.list(kBackups);
  if (!entries) return out;
  std::vector<std::string> names;
  for (const auto& e : *entries)
    if (e.kind == nb_core::VaultDir::Entry::Kind::Dir) names.push_back(e.name);
  // Sorting by folder name makes the order of the result independent of the order in which the
  // folder is listed.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto m = read_manifest(vault, kBackups / name);
    if (!m || !incomplete(*m)) continue;
    Pending p;
    p.id = name;
    p.operation = str(*m, "operation");
    p.label = str(*m, "label");
    if (p.operation == "move") {
      p.from = display(vault_relative(vault, str(*m, "from")).value_or(fs::path(str(*m, "from"))));
      p.to = display(vault_relative(vault, str(*m, "to")).value_or(fs::path(str(*m, "to"))));
    } else {
      p.from = str(*m, "oldTag");
      p.to = str(*m, "newTag");
    }
    // Counts the patches as recorded, including ones that load would drop.
    if (auto it = m->find("patches"); it != m->end() && it->is_array()) p.notes = it->size();
    p.started = str(*m, "timestamp");
    out.push_back(std::move(p));
  }
  return out;
}

nb_core::Result<Resolved> resolve(const nb_core::VaultDir& vault, std::string_view id, Action action) {
  auto loaded = load(vault, id);
  if (!loaded) return std::unexpected(loaded.error());
  Op& op = *loaded;
  Resolved done;
  const bool is_move = op.operation == "move";
  // The move counts as done only when the destination exists and the source is gone. This decides
  // where the temporary siblings are looked for, since they lie beside the note.
  const bool moved = is_move && vault.lstat(op.to) && !vault.lstat(op.from);
  for (const auto& n : op.notes) clear_temps(vault, op, n, moved ? n.write_path : n.path);

  if (action == Action::Finish) {
    if (is_move && !moved && vault.lstat(op.from) && !vault.lstat(op.to)) {
      if (auto made = vault.mkdirs(op.to.parent_path()); !made) return std::unexpected(made.error());
      // The rename does not replace, so an entry that appears at the destination after the check
      // makes it fail instead of being overwritten.
      if (auto r = vault.rename(op.from, op.to, false); !r)
        return nb_core::fail("moving {} to {}: {}", op.from.string(), op.to.string(), r.error().message());
    }
    // Asked again because the rename above may just have happened; from here on the notes are read
    // at their new paths.
    const bool now_moved = is_move && vault.lstat(op.to);
    for (const auto& n : op.notes) {
      const fs::path where = now_moved ? n.write_path : n.path;
      if (!n.existed && !vault.lstat(where)) {
        // A new inbox note that was never written.
        if (!op.inbox_block.empty()) {
          // Writes the block and one newline, the exact text undoing later compares with before it
          // deletes the note.
          if (auto w = vault.write_atomic(where, op.inbox_block + '\n', {.discard_on_failure = true}); !w)
            return std::unexpected(w.error());
          ++done.rewritten;
        }
        continue;
      }
      if (!n.existed ||
          (vault.lstat(copy_of(op, n)) && !op.inbox_block.empty() && n.path.string() == str(op.manifest, "__inbox")))
        continue;  // the inbox was written last and whole
      // A note in which the transform finds nothing comes back Unchanged and is not counted, while
      // one that kept changing is reported without stopping the others.
      auto r = nr::rewrite(vault, where, copy_of(op, n), transform_for(op, n));
      if (!r) return nb_core::fail("rewriting {}: {}", where.string(), r.error().message());
      if (r->outcome == nr::Outcome::Written) ++done.rewritten;
      if (r->outcome == nr::Outcome::KeptChanging) done.left.push_back(display(where));
    }
  } else {
    // The move is reversed before any note is touched, because the loop below reads each note at
    // its old path. The link index built by load still fits, since it is keyed by old paths.
    if (moved) {
      if (auto made = vault.mkdirs(op.from.parent_path()); !made) return std::unexpected(made.error());
      if (auto r = vault.rename(op.to, op.from, false); !r)
        return nb_core::fail("moving {} back to {}: {}", op.to.string(), op.from.string(), r.error().message());
    }
    for (auto it = op.notes.rbegin(); it != op.notes.rend(); ++it) {
      const Note& n = *it;
      auto now = vault.read_file(n.path);
      if (!n.existed) {
        // A created note is removed only while it holds exactly the block and its newline; with
        // any other text it stays.
        if (now && *now == op.inbox_block + '\n' && vault.unlink(n.path)) ++done.restored;
        continue;
      }
      const fs::path copy = copy_of(op, n);
      auto old = vault.read_file(copy);
      if (!old) continue;  // never written
      const auto made = transform_for(op, n)(*old);
      // Restores only what the operation itself wrote. With "[[Old]]" in the copy, a note holding
      // "[[New]]" is put back, while "[[New]] more" was edited since and is left. A note that is
      // gone is recreated from its copy, and one already holding the old text only loses the copy.
      if (!now || (made && *made == *now) || *now == *old) {
        if (now && *now == *old) {
          (void)vault.unlink(copy);
          continue;
        }
        // The hash lets restore check the text again after the swap, so an edit made since the
        // read above is kept. For a missing note the 0 is not consulted: restore then simply
        // renames the copy into place.
        if (auto r = nr::restore(vault, n.path, copy, now ? nb_core::fs::content_hash(*now) : 0); !r) {
          done.left.push_back(display(n.path));
          continue;
        }
        ++done.restored;
      } else {
        done.left.push_back(display(n.path));
      }
    }
  }
  // Notes listed as left do not prevent this: the operation is closed and no longer offered, and
  // the caller learns of them only from the result.
  if (auto m = mark_complete(vault, op, action == Action::Finish ? "finished" : "restored"); !m)
    return std::unexpected(m.error());
  return done;
}

}  // namespace nb_vault::op_recovery
