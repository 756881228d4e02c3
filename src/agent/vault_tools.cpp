/*
 * Answers a model's tool calls about a vault of notes with a text, an error flag and a mark for
 * private text. `call` picks the tool by name; reading and searching put a note through `note_at`
 * before any of its text is released, while listing hands out paths alone. The constructor opens
 * the vault once, and the tools share that handle, the root, the rule and the mode for sensitive
 * projects. `tool_specs` describes the same tools to the model, so its names and argument fields
 * must match those that `call` and its helpers look up.
 */
#include "agent/vault_tools.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "agent/calc.hpp"
#include "agent/note_reader.hpp"
#include "agent/text_cut.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/scan.hpp"

namespace nimbra::commands {
namespace {

using ki::agent::ToolOutcome;
using ojson = nlohmann::ordered_json;

constexpr size_t kNoteChars = 20000;
// Paths past this number are not listed but counted in a last line.
constexpr size_t kListed = 300;
constexpr size_t kHits = 30;
constexpr size_t kSnippetChars = 160;
constexpr const char* kHardLinked = "the file has more than one hard link";

// The second member is the error flag; `private_text` keeps its default until a tool sets it.
ToolOutcome ok(std::string text) { return {std::move(text), false}; }
ToolOutcome fail(std::string text) { return {std::move(text), true}; }

// A string field of the input; an input that is no object has none.
std::optional<std::string> field(const nlohmann::ordered_json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  // A field of another type counts as missing: a number given as `path` gets the same answer as no
  // `path` at all.
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// With `arg` the tool takes that one string and requires it; without, `properties` stays an empty
// object and `required` is left out. `arg_doc` is read only when `arg` is given and must then not
// be null.
ojson schema(const char* name, const char* description, const char* arg = nullptr, const char* arg_doc = nullptr) {
  ojson properties = ojson::object();
  if (arg) properties[arg] = ojson{{"type", "string"}, {"description", arg_doc}};
  ojson input{{"type", "object"}, {"properties", std::move(properties)}};
  if (arg) input["required"] = ojson::array({arg});
  return ojson{{"name", name}, {"description", description}, {"input_schema", std::move(input)}};
}

}  // namespace

// In std::tm weekdays count from Sunday as 0, months from January as 0 and years from 1900. So
// tm_mon 2 picks "März" from the table but prints as 03 in the ISO part. The remainders wrap a
// weekday or month past the end of its table back into it.
std::string german_datetime(const std::tm& t) {
  static constexpr const char* kDays[] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                          "Donnerstag", "Freitag", "Samstag"};
  static constexpr const char* kMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                            "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  return fmt::format("{}, {}. {} {}, {:02}:{:02} Uhr (ISO {:04}-{:02}-{:02})", kDays[t.tm_wday % 7], t.tm_mday,
                     kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday);
}

VaultDispatch::VaultDispatch(std::filesystem::path root, ki::SensitiveRule rule, Sensitive sensitive)
    : root_(std::move(root)), rule_(std::move(rule)), sensitive_(sensitive) {
  // Opens `root_`, since the parameter was moved from. A failure does not throw: `vault_` stays
  // empty, the message is kept, and each tool that needs the handle tests for it.
  auto v = nb_core::VaultDir::open(root_);
  if (v) vault_.emplace(std::move(*v));
  else vault_error_ = v.error().message();
}

bool VaultDispatch::is_private(const std::filesystem::path& abs) const {
  // Without the vault nothing can be judged, so the note counts as private.
  if (!vault_) return true;
  return ki::is_private(note_at(abs)) || ki::SensitiveProjects(*vault_, rule_).contains(abs);
}

// Needs an open vault: `vault_` is dereferenced here without a test, so callers check it first.
ki::NoteRead VaultDispatch::note_at(const std::filesystem::path& abs) const {
  auto note = ki::read_note(*vault_, abs, ki::kNoteBytes);
  if (note.kind == ki::NoteRead::Kind::Text && note.links > 1) {
    // Resetting the whole note drops the text already read, so a caller that overlooks the kind
    // still has nothing to hand out.
    note = {};
    note.kind = ki::NoteRead::Kind::Unreadable;
    note.reason = kHardLinked;
  }
  return note;
}

ToolOutcome VaultDispatch::call(std::string_view name, const nlohmann::ordered_json& input) {
  if (name == "read_note") return read_note(input);
  if (name == "list_notes") return list_notes();
  if (name == "search_notes") return search_notes(input);
  if (name == "current_datetime") {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own buffer, where std::localtime would share a static one between
    // threads.
    localtime_r(&now, &local);
    return ok(german_datetime(local));
  }
  if (name == "calculate") {
    auto expression = field(input, "expression");
    if (!expression) return fail("Fehlendes Feld `expression`.");
    auto v = ki::calc::evaluate(*expression);
    if (!v) return fail(v.error());
    return ok(ki::calc::format_number(*v));
  }
  // The name comes from the model, so `echo` bounds its length and repairs its UTF-8 before it is
  // repeated.
  return fail(fmt::format("Unbekanntes Werkzeug: {}", echo(name)));
}

ToolOutcome VaultDispatch::read_note(const nlohmann::ordered_json& input) const {
  auto path = field(input, "path");
  if (!path) return fail("Fehlendes Feld `path`.");
  if (path->empty()) return fail("Ungültiger Pfad: the path is empty");
  // Turns the vault-relative path into the absolute one that the checks below work on; a refused
  // path ends here, before anything is read from disk.
  auto abs = nb_vault::path_safety::sanitize_relative(root_, *path);
  if (!abs) return fail("Ungültiger Pfad: " + echo(abs.error().message()));
  if (ki::has_hidden_component(*path)) return fail(std::string("Ungültiger Pfad: ") + ki::kHiddenRefused);
  if (!vault_) return fail(fmt::format("Konnte \u201c{}\u201d nicht lesen: {}", echo(*path), vault_error_));
  // The note is read before it is judged, because its location and its privacy are known only from
  // the file. The text stays in this function until the checks below have passed.
  auto note = note_at(*abs);
  if (note.kind == ki::NoteRead::Kind::OutsideVault) return fail("Ungültiger Pfad: " + note.reason);
  const auto refused_private = [&] {
    return fail(
        fmt::format("Die Notiz \u201c{}\u201d ist als privat markiert (ki-scan: false) und darf nicht gelesen werden.",
                    echo(*path)));
  };
  // The note is judged by the path asked for and by where the file read lies.
  ki::SensitiveProjects projects(*vault_, rule_);
  // `location` is consulted only for a note that was read as text; for the other kinds the
  // requested path alone decides.
  const bool sensitive =
      projects.contains(*abs) || (note.kind == ki::NoteRead::Kind::Text && projects.contains_location(note.location));
  // Nothing of a sensitive project is told, not even that a note is missing.
  if (sensitive && sensitive_ == Sensitive::Refuse) return refused_private();
  // Comes before the privacy test, so that a note that could not be read gets its own reason
  // instead of being called private.
  if (note.kind != ki::NoteRead::Kind::Text)
    return fail(fmt::format("Konnte \u201c{}\u201d nicht lesen: {}", echo(*path), note.reason));
  if (ki::is_private(note)) return refused_private();
  auto out = ok(truncate_chars(note.text, kNoteChars));
  // In Refuse mode a sensitive note has already returned above, so true gets here only in Mark
  // mode.
  out.private_text = sensitive;
  return out;
}

ToolOutcome VaultDispatch::list_notes() const {
  // Each path, and whether it names a note of a sensitive project.
  std::vector<std::pair<std::string, bool>> paths;
  // Without the vault's folder no project can be judged.
  if (!vault_ && rule_.exclude_projects) return fail("Konnte den Vault nicht auflisten: " + vault_error_);
  // Stays empty when the vault did not open and the rule excludes no projects; then no path counts
  // as sensitive.
  std::optional<ki::SensitiveProjects> projects;
  if (vault_) projects.emplace(*vault_, rule_);
  for (auto& snap : nb_vault::scan::scan_vault(root_, nb_core::vault::VaultPaths{})) {
    // Private notes are listed by their path; the notes of a sensitive
    // project are not shown a cloud model, as its name and contents are
    // kept from it.
    const bool sensitive = projects && projects->contains(snap.path);
    if (sensitive && sensitive_ == Sensitive::Refuse) continue;
    // The path is moved out of the snapshot, so `contains` has to run before this line.
    paths.emplace_back(std::move(snap.path), sensitive);
  }
  if (paths.empty()) return ok("(keine Notizen)");
  // Sorted before the cut, so the paths that are shown are the first by name and not the first the
  // scan happened to meet.
  std::sort(paths.begin(), paths.end());
  auto listed = ok("");
  for (size_t i = 0; i < paths.size() && i < kListed; ++i) {
    if (i) listed.text += '\n';
    listed.text += paths[i].first;
    // Only paths that are printed count: a sensitive one beyond the limit does not mark the
    // answer.
    listed.private_text = listed.private_text || paths[i].second;
  }
  // With 312 paths, 300 are printed and the last line counts 12 more.
  if (paths.size() > kListed) listed.text += fmt::format("\n\u2026 ({} weitere)", paths.size() - kListed);
  return listed;
}

ToolOutcome VaultDispatch::search_notes(const nlohmann::ordered_json& input) const {
  auto query = field(input, "query");
  if (!query) return fail("Fehlendes Feld `query`.");
  std::string needle = nb_core::unicode::to_lower(*query);
  // Trimming serves this test alone. The needle keeps its outer blanks, so " ab" does not match a
  // line that starts with "ab".
  if (nb_core::unicode::trim_white(needle).empty()) return fail("Leere Suchanfrage.");
  std::vector<std::string> hits;
  if (!vault_) return ok(fmt::format("Keine Treffer f\u00fcr \u201c{}\u201d.", echo(*query)));
  ki::SensitiveProjects projects(*vault_, rule_);
  bool marked = false;
  for (const auto& snap : nb_vault::scan::scan_vault(root_, nb_core::vault::VaultPaths{})) {
    if (hits.size() >= kHits) break;
    std::string lower = nb_core::unicode::to_lower(snap.content);
    // The scanned text is tested first, so only notes that match are read a second time from disk.
    if (lower.find(needle) == std::string::npos) continue;
    auto abs = nb_vault::path_safety::sanitize_relative(root_, snap.path);
    // Privacy is judged on the note as `note_at` reads it, which also applies the hard link rule.
    // A note that fails is passed over silently.
    if (!abs || ki::is_private(note_at(*abs))) continue;
    const bool sensitive = projects.contains(*abs);
    if (sensitive && sensitive_ == Sensitive::Refuse) continue;
    // Set only after a note has passed the checks and is about to become a hit, so skipped notes
    // never mark the answer.
    marked = marked || sensitive;
    std::string snippet;
    std::string_view content = snap.content;
    // Walks the lines of the original text. For "ab\ncd" the ranges are 0 to 2 and 3 to 5; then
    // `start` becomes 6, past the size of 5, and the loop ends.
    for (size_t start = 0; start <= content.size();) {
      size_t end = content.find('\n', start);
      if (end == std::string_view::npos) end = content.size();
      auto line = content.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Each line is lowercased anew, because lowercasing can change the byte length of UTF-8 text
      // and a position found in `lower` need not fit `content`.
      if (nb_core::unicode::to_lower(line).find(needle) != std::string::npos) {
        snippet = truncate_chars(nb_core::unicode::trim_white(line), kSnippetChars);
        break;
      }
      start = end + 1;
    }
    hits.push_back(fmt::format("{}: {}", snap.path, snippet));
  }
  if (hits.empty()) return ok(fmt::format("Keine Treffer f\u00fcr \u201c{}\u201d.", echo(*query)));
  auto found = ok("");
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) found.text += '\n';
    found.text += hits[i];
  }
  found.private_text = marked;
  return found;
}

}  // namespace nimbra::commands

namespace nimbra::ki::agent {

// The names and argument fields are the strings that `call` and `field` compare, so renaming one
// here alone would make the tool unknown or its argument missing.
nlohmann::ordered_json tool_specs() {
  using commands::schema;
  return nlohmann::ordered_json::array({
      schema("read_note",
             "Read the full Markdown content of one note in the user's vault. Use this to ground answers in what the "
             "note actually says. The path is vault-relative (e.g. \"Projects/Website.md\"). Notes marked "
             "`ki-scan: false` are private and cannot be read.",
             "path", "Vault-relative path to the note."),
      schema("list_notes",
             "List the vault-relative paths of the notes in the vault, so you can discover what exists before "
             "reading. Returns up to a few hundred paths."),
      schema("search_notes",
             "Full-text search the vault for a query string and return matching notes with a short snippet around "
             "each hit. Private notes (`ki-scan: false`) are excluded. Use this to find where something is mentioned.",
             "query", "Text to search for (case-insensitive)."),
      schema("current_datetime",
             "Get the CURRENT local date and time. You do NOT know the date on your own \u2014 ALWAYS call this before "
             "answering anything that depends on today's date, the day of the week, or relative dates like "
             "\"tomorrow\", \"next Friday\", \"in 3 days\", or how old/overdue something is."),
      schema("calculate",
             "Evaluate an arithmetic expression exactly (+ - * / % ^ and parentheses). Use this for ANY calculation "
             "instead of doing the math yourself \u2014 it is always correct. Example expression: \"(1234 * 56) / 7\".",
             "expression", "The arithmetic expression to evaluate."),
  });
}

}  // namespace nimbra::ki::agent
