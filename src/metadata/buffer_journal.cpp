/*
 * Keeps the unsaved text of notes in one JSON file per note, outside the vault, so that it can be
 * offered again after a crash. `write` stores a buffer, `clear` removes it when it is no longer
 * needed, `list_pending` finds texts that the notes do not hold, and `recover_to_copy` writes such
 * a text into a new file beside its note. The file name is a hash of vault root and note path, so
 * each of them has to build it from the same spelling of both. Entries also name the program
 * instance that wrote them, which keeps a running instance's buffers out of another one's list.
 */
#include "metadata/buffer_journal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "app/logging.hpp"
#include "metadata/journal_owner.hpp"
#include "metadata/meta_file.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"

namespace nimbra::buffer_journal {
namespace {

uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of wrapping to a huge stamp.
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

// Calls `fn` with each code point of `text` (invalid UTF-8 read as U+FFFD).
template <class Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
  std::string owned;
  if (!nb_core::unicode::valid_utf8(text)) {
    owned = nb_core::unicode::lossy_utf8(text);
    text = owned;
  }
  // The loop reads continuation bytes without a bounds check; that holds only because the text is
  // valid UTF-8 by now.
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as U+20AC.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    fn(cp);
    i += len;
  }
}

// The note's text when it can be read as UTF-8; never reads outside the vault.
std::optional<std::string> read_note(const nb_core::VaultDir& vault, std::string_view rel_path) {
  auto path = nb_vault::path_safety::sanitize_relative(vault.root(), rel_path);
  if (!path) return std::nullopt;
  auto bytes = vault.read_file(*path);
  // A refused path, a missing note and one that is not UTF-8 all give nothing, so callers cannot
  // tell them apart.
  if (!bytes || !nb_core::unicode::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Ignores failure: a file that stays behind is simply judged again by the next `list_pending`.
void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

struct Candidate {
  std::filesystem::path file;
  JournalEntry entry;
};

// A word the page hands over for the copy's name: valid UTF-8 of at most 40
// bytes, with no path separator, parenthesis, dot at its ends or character
// below U+0020, so the name stays one plain file name beside the note.
bool plain_label(std::string_view label) {
  if (label.empty() || label.size() > 40 || !nb_core::unicode::valid_utf8(label)) return false;
  if (label.front() == '.' || label.back() == '.' || label.front() == ' ' || label.back() == ' ') return false;
  for (unsigned char ch : label) {
    if (ch < 0x20 || ch == 0x7f) return false;
    if (std::string_view("/\\()").find(static_cast<char>(ch)) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// The 64-bit FNV-1a hash; the product wraps on purpose. Journal file names depend on it, so a
// change would leave existing entries unfindable by name.
uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Mixes in UTF-16 units instead of bytes, with the 32-bit FNV constants. A code point above U+FFFF
// counts as its two surrogates: U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
uint32_t text_fingerprint(std::string_view text) {
  uint32_t h = 0x811c9dc5u;
  auto unit = [&](uint32_t u) {
    h ^= u;
    h *= 0x01000193u;
  };
  for_each_code_point(text, [&](char32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  });
  return h;
}

// Counts code points, so a character that makes two units in `text_fingerprint` is one here.
uint64_t count_chars(std::string_view text) {
  uint64_t n = 0;
  for_each_code_point(text, [&](char32_t) { ++n; });
  return n;
}

std::string root_text(const std::filesystem::path& root) { return nb_core::unicode::lossy_utf8(root.native()); }

std::string entry_name(std::string_view root_text, std::string_view rel_path) {
  std::string key;
  key.reserve(root_text.size() + 1 + rel_path.size());
  key.append(root_text);
  // The zero byte keeps the parts apart: without it root "ab" with path "c" and root "a" with path
  // "bc" would give the same key.
  key.push_back('\0');
  key.append(rel_path);
  return fmt::format("{:016x}.json", fnv1a64(key));
}

nlohmann::ordered_json to_json(const PendingEntry& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["relPath"] = e.rel_path;
  j["updatedAtMs"] = e.updated_at_ms;
  j["diskExists"] = e.disk_exists;
  j["chars"] = e.chars;
  return j;
}

std::string serialize(const JournalEntry& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["vaultRoot"] = e.vault_root;
  j["relPath"] = e.rel_path;
  j["content"] = e.content;
  j["updatedAtMs"] = e.updated_at_ms;
  // A missing hash is written as null, whereas an empty instance name is left out altogether;
  // `parse` accepts both forms.
  j["savedHash"] = e.saved_hash ? nlohmann::ordered_json(*e.saved_hash) : nlohmann::ordered_json(nullptr);
  if (!e.instance.empty()) j["instance"] = e.instance;
  // The replace handler puts U+FFFD for invalid UTF-8, where `dump` would otherwise throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nb_core::Result<JournalEntry> parse(std::string_view text) {
  auto doc = meta_file::parse_object(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  static constexpr std::string_view kKeys[] = {"vaultRoot",   "relPath",   "content",
                                               "updatedAtMs", "savedHash", "instance"};
  // Only a repeated top-level field that is read below is an error; unknown fields are ignored.
  for (const auto& dup : doc->duplicates) {
    if (dup.size() == 1 && std::ranges::find(kKeys, dup[0]) != std::end(kKeys))
      return nb_core::fail("duplicate field `{}`", dup[0]);
  }
  const auto& obj = doc->value;
  JournalEntry e;
  auto text_field = [&](const char* key, std::string& out) -> nb_core::Status {
    auto it = obj.find(key);
    if (it == obj.end()) return nb_core::fail("missing field `{}`", key);
    if (!it->is_string()) return nb_core::fail("invalid type for `{}`: {}, expected a string", key, it->dump());
    out = it->get<std::string>();
    return {};
  };
  if (auto st = text_field("vaultRoot", e.vault_root); !st) return std::unexpected(st.error());
  if (auto st = text_field("relPath", e.rel_path); !st) return std::unexpected(st.error());
  if (auto st = text_field("content", e.content); !st) return std::unexpected(st.error());
  auto stamp = obj.find("updatedAtMs");
  if (stamp == obj.end()) return nb_core::fail("missing field `updatedAtMs`");
  auto ms = meta_file::as_u64(*stamp);
  if (!ms) return nb_core::fail("invalid type for `updatedAtMs`: {}, expected an unsigned integer", stamp->dump());
  e.updated_at_ms = *ms;
  if (auto h = obj.find("savedHash"); h != obj.end() && !h->is_null()) {
    auto v = meta_file::as_u32(*h);
    if (!v) return nb_core::fail("invalid value for `savedHash`: {}, expected a 32-bit unsigned integer", h->dump());
    e.saved_hash = *v;
  }
  // An entry without an instance name is valid: `clear` then never takes it for its own, and
  // `list_pending` does not ask for a running writer.
  if (auto who = obj.find("instance"); who != obj.end() && !who->is_null()) {
    if (!who->is_string()) return nb_core::fail("invalid type for `instance`: {}, expected a string", who->dump());
    e.instance = who->get<std::string>();
  }
  return e;
}

nb_core::Result<std::filesystem::path> journal_dir() {
  auto base = logging::app_data_dir();
  if (!base) return std::unexpected(std::move(base.error()));
  auto dir = *base / kDirName;
  // Creating first and looking afterwards leaves no gap between a check and the creation. Only the
  // last folder is made; its parent must exist.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return nb_core::fail(nb_core::os_message(errno));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return nb_core::fail(nb_core::os_message(errno));
    if (!S_ISDIR(st.st_mode)) return nb_core::fail(nb_core::os_message(ENOTDIR));
    // A folder left readable by others (made by hand, say) is closed again.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return nb_core::fail(nb_core::os_message(errno));
  }
  return dir;
}

nb_core::Result<std::filesystem::path> entry_path(std::string_view root_text, std::string_view rel_path) {
  auto dir = journal_dir();
  if (!dir) return dir;
  return *dir / entry_name(root_text, rel_path);
}

nb_core::Status write(const std::filesystem::path& root, std::string_view rel_path, std::string_view content,
                      std::optional<uint32_t> saved_hash) {
  auto dir = journal_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  JournalEntry e{root_text(root), std::string(rel_path), std::string(content), now_ms(),
                 saved_hash,      this_instance(*dir)};
  auto bytes = serialize(e);
  auto path = entry_path(e.vault_root, rel_path);
  if (!path) return std::unexpected(std::move(path.error()));
  // The entry is replaced through a temporary file, so a crash in the middle does not cost the
  // previous one. Mode 0600 keeps the note's text from other users.
  return nb_core::VaultDir::write_atomic_file(*path, bytes,
                                              {.tmp_name = path->filename().native() + ".tmp", .new_mode = 0600});
}

// Deletes the entry at once with `discard`, or with `own` if this instance wrote it. Otherwise the
// note must already hold the same text.
nb_core::Status clear(const std::filesystem::path& root, std::string_view rel_path, ClearMode mode) {
  auto dir = journal_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto path = entry_path(root_text(root), rel_path);
  if (!path) return std::unexpected(std::move(path.error()));
  struct stat st {};
  // No entry means nothing to do, which is a success; other failures of stat are treated the same
  // way.
  if (::stat(path->c_str(), &st) != 0) return {};
  if (!mode.discard) {
    // An entry that cannot be read has no writer to keep it for.
    auto bytes = nb_core::fs::read_file(*path);
    std::optional<JournalEntry> entry;
    if (bytes && nb_core::unicode::valid_utf8(*bytes))
      if (auto parsed = parse(*bytes)) entry = std::move(*parsed);
    if (entry) {
      const bool mine = mode.own && !entry->instance.empty() && entry->instance == this_instance(*dir);
      if (!mine) {
        auto vault = nb_core::VaultDir::open(root);
        auto note = vault ? read_note(*vault, rel_path) : std::nullopt;
        // The entry may be the only place that holds this text, so it stays. The caller still gets
        // a success.
        if (!note || *note != entry->content) return {};
      }
    }
  }
  if (::unlink(path->c_str()) != 0) return nb_core::fail(nb_core::os_message(errno));
  return {};
}

std::vector<PendingEntry> list_pending(const std::filesystem::path& root) {
  // Waits for real; the other overload lets the caller put something else in place of the pause.
  return list_pending(root, [] { std::this_thread::sleep_for(kSettlePause); });
}

// Collects this vault's entries, drops those whose note already holds the text, waits through
// `settle`, and compares again. What remains is returned newest first. A missing folder or an
// unreadable vault gives an empty list, not an error.
std::vector<PendingEntry> list_pending(const std::filesystem::path& root, const std::function<void()>& settle) {
  const uint64_t now = now_ms();
  const std::string root_str = root_text(root);
  auto dir = journal_dir();
  if (!dir) return {};

  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return {};

  std::vector<Candidate> candidates;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& file = it->path();
    if (file.extension() != ".json") continue;
    auto bytes = nb_core::fs::read_file(file);
    // Files that cannot be read or parsed are passed over but not deleted.
    if (!bytes || !nb_core::unicode::valid_utf8(*bytes)) continue;
    auto entry = parse(*bytes);
    if (!entry) continue;
    // A stamp in the future counts as age 0; the unsigned subtraction would wrap and make the
    // entry look expired.
    uint64_t age = entry->updated_at_ms > now ? 0 : now - entry->updated_at_ms;
    // Stands before the vault check, so expired entries of other vaults are cleared away too.
    if (age > kExpiryMs) {
      remove_quietly(file);
      continue;
    }
    if (entry->vault_root != root_str) continue;
    // Another instance that is still running may yet save its buffer, so its entry is not offered.
    // Entries of this instance, of ended ones and of unnamed writers go on.
    if (!entry->instance.empty() && entry->instance != this_instance(*dir) && instance_running(*dir, entry->instance))
      continue;
    candidates.push_back({file, std::move(*entry)});
  }

  // A candidate is clean when the note holds exactly the buffer. An empty note
  // under a non-empty buffer is not clean: that is how a crash while typing
  // into a new note looks, and the text must be offered again.
  auto drop_clean = [&](std::vector<std::optional<std::string>>* disk) {
    std::vector<Candidate> kept;
    for (auto& c : candidates) {
      auto note = read_note(*vault, c.entry.rel_path);
      if (note && *note == c.entry.content) {
        remove_quietly(c.file);
        continue;
      }
      // Pushed in step with `kept`, so that disk[i] belongs to candidates[i] in the loop below.
      if (disk) disk->push_back(std::move(note));
      kept.push_back(std::move(c));
    }
    candidates = std::move(kept);
  };
  // The first pass spares the pause when nothing is left over. The second catches notes whose save
  // finished during the pause, and only it records the notes' state.
  drop_clean(nullptr);
  if (candidates.empty()) return {};
  settle();
  std::vector<std::optional<std::string>> disk;
  drop_clean(&disk);

  std::vector<PendingEntry> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& e = candidates[i].entry;
    // The third value is false not only for a missing note but also for one that cannot be read as
    // UTF-8.
    out.push_back({e.rel_path, e.updated_at_ms, disk[i].has_value(), count_chars(e.content)});
  }
  // Entries with equal stamps stay in the order in which the folder listed them.
  std::ranges::stable_sort(out, std::ranges::greater{}, &PendingEntry::updated_at_ms);
  return out;
}

// Reads the entry by its hashed name and writes its text to a free name beside the note, which
// itself stays untouched. Returns the copy's path relative to the root.
nb_core::Result<std::string> recover_to_copy(const std::filesystem::path& root, std::string_view rel_path,
                                             std::string_view label) {
  auto path = entry_path(root_text(root), rel_path);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = nb_core::fs::read_file(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!nb_core::unicode::valid_utf8(*bytes)) return nb_core::fail("stream did not contain valid UTF-8");
  auto entry = parse(*bytes);
  if (!entry) return std::unexpected(std::move(entry.error()));

  // The name comes from a file outside the vault: it is checked like any
  // other path, and the copy lands beneath the root or nowhere.
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Serves only as a gate: the sanitized path is dropped, and the names below are built from
  // `rel_path` itself.
  if (auto checked = nb_vault::path_safety::sanitize_relative(root, rel_path); !checked)
    return std::unexpected(std::move(checked.error()));
  const std::filesystem::path note(rel_path);
  const auto parent = note.parent_path();
  std::string stem = note.stem().string();
  std::string ext = note.extension().string();
  // extension() includes the dot, while the format below adds its own.
  if (!ext.empty()) ext.erase(0, 1);
  if (stem.empty() || !nb_core::unicode::valid_utf8(stem)) stem = "Notiz";
  if (ext.empty() || !nb_core::unicode::valid_utf8(ext)) ext = "md";

  // An unusable label is no error; the fixed word takes its place.
  const std::string_view word = plain_label(label) ? label : std::string_view("Wiederhergestellt");
  auto candidate = parent / fmt::format("{} ({}).{}", stem, word, ext);
  // Numbering starts at 2: after "a (word).md" comes "a (word 2).md", then "a (word 3).md".
  for (uint64_t n = 2;; ++n) {
    if (!vault->exists(candidate)) break;
    candidate = parent / fmt::format("{} ({} {}).{}", stem, word, n, ext);
  }
  if (auto st = vault->write_atomic(candidate, entry->content, {.tmp_name = candidate.filename().native() + ".tmp"});
      !st)
    return std::unexpected(st.error());
  // Removed only once the copy is written; after any earlier error the entry is still there for
  // another try.
  remove_quietly(*path);
  return nb_core::unicode::lossy_utf8(candidate.generic_string());
}

}  // namespace nimbra::buffer_journal
