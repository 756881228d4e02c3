/*
 * Keeps project templates as Markdown files in one folder, where the files sharing a stem form one
 * template with a file per locale. Nothing is cached: listing, copying, removing and the search
 * for a free stem all read the folder and parse its file names anew. New stems come from slugify
 * and unique_stem, and titles live in a small front matter block that is split, read and rebuilt
 * here. The built-in texts are compiled in; ensure_complete fills in the missing ones and reset
 * overwrites them. Extracting an older note text has to run before ensure_complete, which would
 * otherwise have taken its file name already.
 */
#include "templates/project_templates.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include <fmt/format.h>

#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/quote.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::project_templates {
namespace {

auto logger() { return nb_core::log::get("nimbra::project_templates"); }

// The body carries no front matter; full_text adds it when the template is written to a file. The
// pointers refer to string literals, so views of them stay valid for the whole run.
struct BuiltIn {
  const char* stem;
  const char* locale;
  const char* title;
  const char* body;
};

// Minimal's five entries first, then the natural planning model.
constexpr std::array<BuiltIn, 10> kBuiltIns{{
    {"minimal", "de", "Minimal", "# {display_name}\n\n## Ergebnis\n"},
    {"minimal", "en", "Minimal", "# {display_name}\n\n## Outcome\n"},
    {"minimal", "es", "Minimal", "# {display_name}\n\n## Resultado\n"},
    {"minimal", "fr", "Minimal", "# {display_name}\n\n## R\u00e9sultat\n"},
    {"minimal", "da", "Minimal", "# {display_name}\n\n## Resultat\n"},
    {"npm", "de", "Nat\u00fcrliches Planungsmodell",
     "# Phase 1: ZWECK & GRUNDS\u00c4TZE\n\n* Zweck: Warum machen wir das? (Der tiefere Grund)\n* Grunds\u00e4tze: Was "
     "sind die Leitplanken? (Standards, Budget, Verhalten)\n\n# Phase 2: VISION / ERGEBNIS\n\n* Wie sieht der Erfolg "
     "konkret aus?\n* Tipp: Wenn der Kartentitel das Ergebnis schon perfekt beschreibt, bleibt das hier leer.\n\n# "
     "Phase 3: BRAINSTORMING\n\n- [ ]\n"},
    {"npm", "en", "Natural Planning Model",
     "# Phase 1: PURPOSE & PRINCIPLES\n\n* Purpose: Why are we doing this? (The deeper reason)\n* Principles: What "
     "are the guardrails? (Standards, budget, behavior)\n\n# Phase 2: VISION / OUTCOME\n\n* What does success look "
     "like concretely?\n* Tip: If the card title already describes the outcome perfectly, this can stay empty.\n\n# "
     "Phase 3: BRAINSTORMING\n\n- [ ]\n"},
    {"npm", "es", "Modelo de planificaci\u00f3n natural",
     "# Fase 1: PROP\u00d3SITO Y PRINCIPIOS\n\n* Prop\u00f3sito: \u00bfPor qu\u00e9 lo hacemos? (La raz\u00f3n "
     "m\u00e1s "
     "profunda)\n* Principios: \u00bfCu\u00e1les son los l\u00edmites? (Est\u00e1ndares, presupuesto, "
     "comportamiento)\n\n# Fase 2: VISI\u00d3N / RESULTADO\n\n* \u00bfC\u00f3mo se ve el \u00e9xito concretamente?\n* "
     "Consejo: Si el t\u00edtulo de la tarjeta ya describe el resultado perfectamente, esto puede quedar "
     "vac\u00edo.\n\n"
     "# Fase 3: LLUVIA DE IDEAS\n\n- [ ]\n"},
    {"npm", "fr", "Mod\u00e8le de planification naturelle",
     "# Phase 1 : OBJECTIF & PRINCIPES\n\n* Objectif : Pourquoi le faisons-nous ? (La raison profonde)\n* Principes : "
     "Quelles sont les limites ? (Normes, budget, comportement)\n\n# Phase 2 : VISION / R\u00c9SULTAT\n\n* \u00c0 quoi "
     "ressemble concr\u00e8tement la r\u00e9ussite ?\n* Astuce : Si le titre de la carte d\u00e9crit d\u00e9j\u00e0 "
     "parfaitement le r\u00e9sultat, cela peut rester vide.\n\n# Phase 3 : BRAINSTORMING\n\n- [ ]\n"},
    {"npm", "da", "Naturlig planl\u00e6gningsmodel",
     "# Fase 1: FORM\u00c5L & PRINCIPPER\n\n* Form\u00e5l: Hvorfor g\u00f8r vi det? (Den dybere grund)\n* Principper: "
     "Hvad er rammerne? (Standarder, budget, adf\u00e6rd)\n\n# Fase 2: VISION / RESULTAT\n\n* Hvordan ser succes "
     "konkret ud?\n* Tip: Hvis kortets titel allerede beskriver resultatet perfekt, kan dette st\u00e5 tomt.\n\n# Fase "
     "3: BRAINSTORMING\n\n- [ ]\n"},
}};

// The body is passed as an argument and not as part of the format string, so its "{display_name}"
// reaches the file unchanged.
std::string full_text(const BuiltIn& t) { return fmt::format("---\ntitle: {}\n---\n{}", t.title, t.body); }

// The counterpart of parse_template_filename: "minimal" and "de" give "project_minimal.de.md". A
// change to the pattern has to be made in both.
std::string file_name(std::string_view stem, std::string_view locale) {
  return fmt::format("project_{}.{}.md", stem, locale);
}

// The hidden temporary sibling of a template file.
// Templates are written through the hidden sibling ".{name}.tmp", a new one
// open to every user the umask allows.
nb_core::VaultDir::AtomicWrite template_write(const std::filesystem::path& path) {
  // The temporary name has to be valid text, so a path without a usable file name falls back to a
  // fixed word. For "project_npm.en.md" the result is ".project_npm.en.md.tmp", which
  // parse_template_filename rejects, so a leftover one is not listed as a template.
  const std::string name = path.has_filename() && nb_core::unicode::valid_utf8(path.filename().native())
                               ? path.filename().string()
                               : "template";
  return {.tmp_name = "." + name + ".tmp", .new_mode = 0666};
}

nb_core::Status create_folder(const nb_core::VaultDir& vault, const std::filesystem::path& folder) {
  if (auto made = vault.mkdirs(folder); !made)
    return nb_core::fail(std::move(made.error()).context(fmt::format("creating {}", folder.string())));
  return {};
}

}  // namespace

std::filesystem::path folder_in(const std::filesystem::path& root) { return root / kFolderRel; }

// Can be run again at any time: it writes just the missing files. The first failed write ends it,
// and the files written before that stay.
nb_core::Status ensure_complete(const nb_core::VaultDir& vault, const std::filesystem::path& folder) {
  if (auto ok = create_folder(vault, folder); !ok) return ok;
  for (const auto& t : kBuiltIns) {
    auto path = folder / file_name(t.stem, t.locale);
    // An existing file is left alone whatever it holds, so a built-in template that the user has
    // edited keeps its text. reset is the way back to the built-in text.
    if (vault.exists(path)) continue;
    if (auto w = vault.write_atomic(path, full_text(t), template_write(path)); !w) {
      return nb_core::fail(std::move(w.error()).context(fmt::format("writing default template {}", path.string())));
    }
    logger()->info("project_templates: created missing default path={}", path.string());
  }
  return {};
}

// The content becomes the minimal template of the locale, written as it is without front matter.
// Success with an empty optional means that the file was there already and nothing was written;
// success with a path means that it was created.
nb_core::Result<std::optional<std::filesystem::path>> write_legacy_note_content_if_missing(
    const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view locale,
    std::string_view content) {
  if (auto ok = create_folder(vault, folder); !ok) return nb_core::fail(std::move(ok.error()));
  auto path = folder / file_name("minimal", locale);
  if (vault.exists(path)) return std::optional<std::filesystem::path>();
  if (auto w = vault.write_atomic(path, content, template_write(path)); !w) {
    return nb_core::fail(std::move(w.error()).context(fmt::format("writing legacy note content to {}", path.string())));
  }
  logger()->info("project_templates: extracted legacy note.content from settings.json (v5\u2192v6) path={}",
                 path.string());
  return std::optional<std::filesystem::path>(path);
}

// ---- names and texts ----

std::optional<TemplateName> parse_template_filename(std::string_view name) {
  // The prefix takes 8 bytes and the suffix 3, so anything below 11 is refused before the
  // subtraction below could wrap around.
  if (name.size() <= 10 || !name.starts_with("project_") || !name.ends_with(".md")) return std::nullopt;
  const std::string_view middle = name.substr(8, name.size() - 8 - 3);
  // The last dot separates the locale, so a stem may contain dots: "project_a.b.de.md" gives the
  // stem "a.b" and the locale "de". A name with an empty stem or an empty locale is not a
  // template.
  const size_t dot = middle.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == middle.size()) return std::nullopt;
  return TemplateName{std::string(middle.substr(0, dot)), std::string(middle.substr(dot + 1))};
}

// For text that takes part in naming a template file. Separators, a leading dot and ".." are
// refused, while a single dot inside passes: "a.b" is accepted and "a..b" is not.
nb_core::Status check_plain_part(std::string_view what, std::string_view text) {
  // The length is given explicitly because the set ends in a NUL character, which a view built
  // from the bare literal would drop.
  if (text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      text.find("..") != std::string_view::npos || text.starts_with('.'))
    return nb_core::fail("invalid template {}: {}", what, nb_core::quoted(text));
  return {};
}

// Both parts are views into `text`, so the caller has to keep it alive. "---\ntitle: A\n---\nBody"
// gives the front "title: A\n" and the body "Body". Without an opening line, or when the block is
// never closed, there is no front and the whole text is the body.
Split split_frontmatter(std::string_view text) {
  auto line_end = [&](size_t from) {
    const size_t nl = text.find('\n', from);
    return nl == std::string_view::npos ? text.size() : nl;
  };
  const size_t first_end = line_end(0);
  // White space around the dashes is tolerated. An opening line without a line break after it has
  // nothing to open, so it counts as body.
  if (nb_core::unicode::trim_white(text.substr(0, first_end)) != "---" || first_end == text.size())
    return {std::nullopt, text};
  const size_t front_start = first_end + 1;
  for (size_t pos = front_start; pos < text.size();) {
    const size_t end = line_end(pos);
    if (nb_core::unicode::trim_white(text.substr(pos, end - pos)) == "---") {
      // A closing line that ends the text leaves an empty body; otherwise the body starts after
      // its line break.
      const size_t body_start = end == text.size() ? end : end + 1;
      return {text.substr(front_start, pos - front_start), text.substr(body_start)};
    }
    pos = end + 1;
  }
  return {std::nullopt, text};
}

// Looks for a "title:" line without parsing YAML, so indentation does not matter and other keys
// are passed over. A title line without a value is skipped and the search goes on.
std::optional<std::string> parse_frontmatter_title(std::string_view front) {
  for (size_t pos = 0; pos <= front.size();) {
    size_t end = front.find('\n', pos);
    if (end == std::string_view::npos) end = front.size();
    const std::string_view line = nb_core::unicode::trim_white(front.substr(pos, end - pos));
    pos = end + 1;
    if (!line.starts_with("title:")) continue;
    std::string_view value = nb_core::unicode::trim_white(line.substr(6));
    if (value.empty()) continue;
    // Strips one pair of matching quotes, so "'My plan'" becomes "My plan". The size test keeps a
    // lone quote character from being taken for both ends of a pair. An empty quoted title counts
    // as found and gives an empty string.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = nb_core::unicode::trim_white(value.substr(1, value.size() - 2));
    return std::string(value);
  }
  return std::nullopt;
}

// A title is written on a single front matter line, and a line break in it would spill into the
// lines below. The non-empty lines are trimmed and joined with one space: "Plan\r\nB" splits into
// "Plan", "" and "B" and becomes "Plan B".
std::string one_line_title(std::string_view title) {
  std::string out;
  for (size_t pos = 0; pos <= title.size();) {
    size_t end = title.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = title.size();
    const std::string_view line = nb_core::unicode::trim_white(title.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

// Has to name the same stems as kBuiltIns. A stem missing here could be removed but not reset.
bool is_built_in_stem(std::string_view stem) { return stem == "minimal" || stem == "npm"; }

// Gives the body without front matter, and nothing for a stem and locale pair that is not in the
// table.
std::optional<std::string_view> hardcoded_body(std::string_view stem, std::string_view locale) {
  for (const auto& t : kBuiltIns)
    if (stem == t.stem && locale == t.locale) return std::string_view(t.body);
  return std::nullopt;
}

// The result consists of a-z, 0-9 and '_', so it can go into a file name without check_plain_part.
// "Größe & Plan-B" becomes "grose__plan_b" after the first loop and "grose_plan_b" once repeated
// underscores are merged.
std::string slugify(std::string_view text) {
  const std::string lower = nb_core::unicode::to_lower(nb_core::unicode::trim_white(text));
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 on and would then pass
    // the ASCII test.
    const unsigned char c = lower[i];
    if (c < 0x80) {
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out += static_cast<char>(c);
      else if (c == ' ' || c == '-' || c == '_') out += '_';
      ++i;
      continue;
    }
    // Lower-case forms are enough here since the text was lowered first. Other characters outside
    // ASCII are dropped without a substitute.
    static const std::array<std::pair<std::string_view, char>, 4> kFolded = {
        {{"\u00e4", 'a'}, {"\u00f6", 'o'}, {"\u00fc", 'u'}, {"\u00df", 's'}}};
    const std::string_view rest = std::string_view(lower).substr(i);
    auto folded =
        std::find_if(kFolded.begin(), kFolded.end(), [&](const auto& f) { return rest.starts_with(f.first); });
    if (folded != kFolded.end()) out += folded->second;
    // Skip the whole sequence: the lead byte and its continuation bytes.
    ++i;
    while (i < lower.size() && (static_cast<unsigned char>(lower[i]) & 0xC0) == 0x80) ++i;
  }
  std::string collapsed;
  for (char c : out)
    if (c != '_' || collapsed.empty() || collapsed.back() != '_') collapsed += c;
  const size_t first = collapsed.find_first_not_of('_');
  // Nothing usable was left, as with a title made of punctuation alone, so a fixed stem stands in;
  // unique_stem numbers it when it is taken.
  if (first == std::string::npos) return "template";
  return collapsed.substr(first, collapsed.find_last_not_of('_') - first + 1);
}

namespace {

// The template files of the folder as (entry name, parsed name), in the order
// the folder gives them; names that are not UTF-8 read with replacement.
std::vector<std::pair<std::string, TemplateName>> template_files(const nb_core::VaultDir& vault,
                                                                 const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, TemplateName>> out;
  auto entries = vault.list(folder);
  // A folder that cannot be listed reads as one without templates. stem_exists then finds nothing,
  // and duplicate answers "template not found".
  if (!entries) return out;
  for (auto& e : *entries)
    if (auto parsed = parse_template_filename(nb_core::unicode::lossy_utf8(e.name)))
      out.emplace_back(std::move(e.name), std::move(*parsed));
  return out;
}

// The text of a file when it can be read as UTF-8.
std::optional<std::string> read_text(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  // Callers treat an unreadable file and one that is not UTF-8 alike: list_all shows the template
  // without that file's title, and duplicate leaves that locale out.
  auto text = vault.read_file(path);
  if (!text || !nb_core::unicode::valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

nb_core::Status make_folder(const nb_core::VaultDir& vault, const std::filesystem::path& folder) {
  if (auto made = vault.mkdirs(folder); !made)
    return nb_core::fail(std::move(made.error()).context(fmt::format("creating {}", folder.string())));
  return {};
}

}  // namespace

// A stem counts as taken when a file of any locale uses it, so a new English template cannot
// become a translation of an unrelated German one.
bool stem_exists(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem) {
  auto files = template_files(vault, folder);
  return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second.stem == stem; });
}

std::string unique_stem(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view base) {
  if (!stem_exists(vault, folder, base)) return std::string(base);
  // With "plan" and "plan-2" taken the result is "plan-3". slugify never produces '-', so a
  // numbered stem cannot be the plain slug of another title.
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!stem_exists(vault, folder, candidate)) return candidate;
  }
}

// ---- the operations behind the commands ----

nlohmann::ordered_json to_json(const ProjectTemplateInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["stem"] = info.stem;
  j["title"] = info.title;
  j["locales"] = info.locales;
  // True for the built-in stems; it says nothing about which template the settings choose.
  j["isDefault"] = info.is_default;
  j["path"] = info.path;
  return j;
}

std::vector<ProjectTemplateInfo> list_all(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                          std::string_view locale, std::string_view folder_rel) {
  struct Found {
    std::vector<std::string> locales;
    std::optional<std::string> requested_title;
    std::optional<std::string> first_title;
  };
  // The map puts the result in byte order of the stems, whatever order the folder is listed in.
  std::map<std::string, Found> by_stem;
  auto entries = vault.list(folder);
  if (!entries) return {};
  for (const auto& e : *entries) {
    // Stems and locales go into JSON, which has to be UTF-8, so other names are left out here,
    // whereas template_files reads them with replacement characters.
    if (!nb_core::unicode::valid_utf8(e.name)) continue;
    auto parsed = parse_template_filename(e.name);
    if (!parsed) continue;
    // Held in a variable because the front matter below is a view into it. A file that cannot be
    // read still counts for its stem and locale, just without a title.
    const std::string text = read_text(vault, folder / e.name).value_or("");
    const auto front = split_frontmatter(text).front;
    const auto title = front ? parse_frontmatter_title(*front) : std::nullopt;
    Found& f = by_stem[parsed->stem];
    if (std::find(f.locales.begin(), f.locales.end(), parsed->locale) == f.locales.end())
      f.locales.push_back(parsed->locale);
    // The title in the requested locale is kept apart from the first one found, since the folder
    // may list the locales in any order.
    if (parsed->locale == locale && title) f.requested_title = title;
    if (!f.first_title && title) f.first_title = title;
  }
  std::vector<ProjectTemplateInfo> out;
  for (auto& [stem, f] : by_stem) {
    std::sort(f.locales.begin(), f.locales.end());
    const bool has_requested = std::find(f.locales.begin(), f.locales.end(), locale) != f.locales.end();
    // A stem enters the map together with its first locale, so front() has an element. With "de"
    // and "en" present and "fr" requested, the path names the "de" file.
    const std::string path_locale = has_requested ? std::string(locale) : f.locales.front();
    // The title falls back from the requested locale to the first file that has one, and then to
    // the stem.
    out.push_back({stem, f.requested_title.value_or(f.first_title.value_or(stem)), f.locales, is_built_in_stem(stem),
                   fmt::format("{}/{}", folder_rel, file_name(stem, path_locale))});
  }
  return out;
}

nb_core::Result<std::string> create(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                    std::string_view title, std::string_view locale) {
  // The locale goes into the file name as given and has to be checked. The title needs no such
  // check because slugify reduces it.
  if (auto ok = check_plain_part("locale", locale); !ok) return std::unexpected(ok.error());
  if (auto made = vault.mkdirs(folder); !made) return std::unexpected(made.error());
  std::string stem = unique_stem(vault, folder, slugify(title));
  // German gets its own heading; every other locale starts with the English one.
  const char* heading = locale == "de" ? "## Ergebnis" : "## Outcome";
  // The doubled braces are format escapes, so the file holds "{display_name}". A title of white
  // space alone leaves the title line empty, and list_all then shows the stem.
  const std::string text =
      fmt::format("---\ntitle: {}\n---\n# {{display_name}}\n\n{}\n", one_line_title(title), heading);
  const auto target = folder / file_name(stem, locale);
  if (auto w = vault.write_atomic(target, text, template_write(target)); !w) return std::unexpected(w.error());
  return stem;
}

nb_core::Result<std::string> duplicate(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                       std::string_view stem, std::string_view suffix) {
  if (auto ok = check_plain_part("stem", stem); !ok) return std::unexpected(ok.error());
  // All texts are read before the first copy is written, so a missing template is noticed while
  // the folder is still unchanged.
  std::vector<std::pair<std::string, std::string>> copies;  // locale, text
  for (const auto& [entry, parsed] : template_files(vault, folder)) {
    if (parsed.stem != stem) continue;
    if (auto text = read_text(vault, folder / entry)) copies.emplace_back(parsed.locale, std::move(*text));
  }
  if (copies.empty()) return nb_core::fail(std::string("template not found"));
  // One stem is chosen for all locales, which keeps the copies together as one template. Copying
  // "npm" with the suffix "Copy" gives "npm_copy", and a second time "npm_copy-2".
  std::string new_stem = unique_stem(vault, folder, slugify(fmt::format("{}_{}", stem, suffix)));
  for (const auto& [locale, text] : copies) {
    const Split split = split_frontmatter(text);
    const auto title = split.front ? parse_frontmatter_title(*split.front) : std::nullopt;
    // Each locale keeps its own title with the suffix added, as in "Natural Planning Model Copy".
    // A text without a title uses the old stem in its place.
    const std::string new_title = one_line_title(fmt::format("{} {}", title ? *title : std::string(stem), suffix));
    // The front matter is built anew with the title alone, and the body follows unchanged.
    const std::string out = fmt::format("---\ntitle: {}\n---\n{}", new_title, split.body);
    const auto target = folder / file_name(new_stem, locale);
    if (auto w = vault.write_atomic(target, out, template_write(target)); !w) return std::unexpected(w.error());
  }
  return new_stem;
}

nb_core::Status remove(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem) {
  // Built-in templates are refused because ensure_complete would write the deleted files again.
  if (is_built_in_stem(stem))
    return nb_core::fail(std::string("cannot delete a default template \u2014 reset it instead"));
  if (auto ok = check_plain_part("stem", stem); !ok) return ok;
  // The paths come from the folder's own entries, so files of the stem in all locales are covered.
  // A stem without files is not an error.
  for (const auto& [entry, parsed] : template_files(vault, folder))
    if (parsed.stem == stem) (void)vault.unlink(folder / entry);
  return {};
}

// Writes the built-in text over the files of the stem, edited or not, and creates those that are
// missing. Files in locales outside the built-in table, such as "project_npm.it.md", are not
// touched.
nb_core::Status reset(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem) {
  if (!is_built_in_stem(stem)) return nb_core::fail(std::string("not a default template"));
  if (auto made = make_folder(vault, folder); !made) return made;
  for (const auto& t : kBuiltIns) {
    if (stem != t.stem) continue;
    const auto target = folder / file_name(t.stem, t.locale);
    if (auto w = vault.write_atomic(target, full_text(t), template_write(target)); !w) return w;
  }
  return {};
}

}  // namespace nimbra::project_templates
