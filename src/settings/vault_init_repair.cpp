// Repair, completion and version migration of the settings file at opening.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "metadata/broken_copy.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"
#include "settings/vault_init.hpp"
#include "settings/vault_init_io.hpp"
#include "templates/project_templates.hpp"

namespace nimbra::vault_init {
namespace {

auto logger() { return nb_core::log::get("nimbra::vault_init"); }

// Removes `key` from `obj` by moving the object's last member into its place
// (the other members keep their places). True when a member was removed.
bool swap_remove(Json& obj, std::string_view key) {
  if (!obj.is_object() || !obj.contains(key)) return false;
  Json out = Json::object();
  const size_t n = obj.size();
  size_t i = 0;
  auto last = std::prev(obj.end());
  for (auto it = obj.begin(); it != obj.end(); ++it, ++i) {
    if (i == n - 1) break;  // the last member moved already, or is the one removed
    if (it.key() == key) {
      out[last.key()] = last.value();
    } else {
      out[it.key()] = it.value();
    }
  }
  obj = std::move(out);
  return true;
}

// The value at obj[key] when obj is an object that has the key.
Json* lookup(Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Template file names carry the locale; anything else than a short tag of
// letters, digits and '-' could reach outside the templates folder.
bool safe_locale_for_file_name(std::string_view locale) {
  if (locale.empty() || locale.size() > 16) return false;
  for (char c : locale) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> read_text(const nb_core::VaultDir& vault, const std::filesystem::path& p) {
  auto bytes = vault.read_file(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// ---- locale ----

std::optional<std::string> system_language_tag() {
  std::string raw;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string_view l(language);
    raw = std::string(l.substr(0, l.find(':')));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!raw.empty()) break;
    if (const char* v = std::getenv(name); v && *v) raw = v;
  }
  if (auto dot = raw.find('.'); dot != std::string::npos) raw.erase(dot);
  if (auto at = raw.find('@'); at != std::string::npos) raw.erase(at);
  if (raw.empty() || raw == "C" || raw == "POSIX") return std::nullopt;
  for (char& c : raw)
    if (c == '_') c = '-';
  return raw;
}

std::string detect_locale(const Json& current, const std::optional<std::string>& system_tag) {
  if (current.is_object()) {
    auto it = current.find("locale");
    if (it != current.end() && it->is_string()) {
      if (auto mapped = supported_locale(it->get<std::string>())) return *mapped;
    }
  }
  if (!system_tag) return "en";
  return supported_locale(*system_tag).value_or("en");
}

FolderSettings localized_folder_defaults(std::string_view locale) {
  if (locale == "de") return {"Anh\u00e4nge", "Notizen"};
  if (locale == "es") return {"Adjuntos", "Notas"};
  if (locale == "fr") return {"Pi\u00e8ces jointes", "Notes"};
  if (locale == "da") return {"Vedh\u00e6ftede filer", "Noter"};
  return {"Attachments", "Notes"};
}

Json default_tree(std::string_view locale) {
  VaultSettings d;
  d.locale = std::string(locale);
  d.folders = localized_folder_defaults(locale);
  d.templates.new_project = ProjectTemplateSettings::for_locale(locale);
  return Json(d);
}

// ---- merge ----

Json merge_missing(const Json& defaults, const Json& current) {
  if (!defaults.is_object() || !current.is_object()) return current;
  Json out = Json::object();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    auto cur = current.find(it.key());
    if (cur == current.end()) {
      out[it.key()] = it.value();
    } else if (!it.value().is_object()) {
      out[it.key()] = *cur;
    } else if (!cur->is_object()) {
      out[it.key()] = it.value();
    } else {
      out[it.key()] = merge_missing(it.value(), *cur);
    }
  }
  // The keys of `out` so far are those of the defaults; the members of
  // `current` are unique, so the rest are appended without a search.
  for (auto it = current.begin(); it != current.end(); ++it) {
    if (!defaults.contains(it.key())) settings_reader::append_member(out, it.key(), it.value());
  }
  return out;
}

void backup_broken_settings(const nb_core::VaultDir& vault, const std::filesystem::path& settings_file,
                            std::string_view raw, std::string_view reason) {
  if (auto copy = broken_copy::keep(vault, settings_file, raw)) {
    logger()->error(
        "settings unparseable \u2014 saved corrupt copy to .broken before resetting to defaults path={} backup={} "
        "reason={}",
        settings_file.string(), copy->string(), reason);
  } else {
    logger()->error(
        "settings unparseable AND .broken backup failed \u2014 resetting to defaults path={} error={} reason={}",
        settings_file.string(), copy.error().message(), reason);
  }
}

// ---- migrations ----

void migrate_view_mode_v8_to_v9(Json& view) {
  if (!view.is_object()) return;
  auto type = view.find("type");
  auto mode = view.find("mode");
  if (type == view.end() || mode == view.end()) return;
  if (!type->is_string() || *type != "projects-active" || !mode->is_string()) return;
  if (*mode == "kanban") {
    *mode = "spalten";
  } else if (*mode == "tree") {
    *mode = "projekt-liste";
  }
}

nb_core::Status migrate_to_current(Json& root, uint32_t from_version, std::string_view locale,
                                   const std::filesystem::path& meta_dir) {
  if (!root.is_object()) return nb_core::fail("settings root must be a JSON object");
  auto log = logger();
  const uint32_t first = from_version <= 2 ? 1 : from_version - 1;

  if (first <= 1) {
    Json* templates = lookup(root, "templates");
    Json* np = templates ? lookup(*templates, "new_project") : nullptr;
    if (np && np->is_object() && np->contains("content") && !np->contains("note")) {
      Json note = *np;
      swap_remove(*templates, "new_project");
      Json split = Json::object();
      split["note"] = std::move(note);
      split["tasks"] = ProjectTemplateSettings::for_locale(locale).tasks;
      (*templates)["new_project"] = std::move(split);
      log->info("settings migration v?\u2192v3: templates.new_project split into .note + .tasks");
    }
  }
  if (first <= 2) {
    Json* ui = lookup(root, "ui");
    Json* sort = ui ? lookup(*ui, "lastSortBy") : nullptr;
    if (sort && sort->is_object() && swap_remove(*sort, "contextLists")) {
      log->info("settings migration v3\u2192v4: dropped obsolete ui.lastSortBy.contextLists scalar");
    }
  }
  if (first <= 3) { log->info("settings migration v4\u2192v5: added ui.attachmentDropOnConflict (default \"ask\")"); }
  if (first <= 4) {
    Json* templates = lookup(root, "templates");
    Json* np = templates ? lookup(*templates, "new_project") : nullptr;
    Json* note = np ? lookup(*np, "note") : nullptr;
    Json* content = note ? lookup(*note, "content") : nullptr;
    if (content && content->is_string()) {
      std::string file_locale(locale);
      if (!safe_locale_for_file_name(file_locale)) {
        log->warn("settings migration: locale unfit for a template file name, using \"en\" locale={}", file_locale);
        file_locale = "en";
      }
      auto vault = nb_core::VaultDir::open(meta_dir.parent_path());
      if (!vault) return nb_core::fail(std::move(vault.error()));
      auto written = project_templates::write_legacy_note_content_if_missing(*vault, meta_dir / "templates",
                                                                             file_locale, content->get<std::string>());
      if (!written) return nb_core::fail(std::move(written.error()));
    }
    if (templates && templates->is_object() && np && np->is_object()) swap_remove(*np, "note");
    log->info("settings migration v5\u2192v6: project note template moved to file, settings block dropped");
  }
  if (first <= 5) {
    if (Json* ui = lookup(root, "ui"); ui && ui->is_object()) {
      Json view = Json::object();
      view["type"] = "inbox";
      if (Json* last = lookup(*ui, "lastActiveView")) {
        view = *last;
        swap_remove(*ui, "lastActiveView");
      }
      if (!ui->contains("pinnedTabs")) {
        Json tab = Json::object();
        tab["view"] = std::move(view);
        (*ui)["pinnedTabs"] = Json::array({std::move(tab)});
      }
      if (!ui->contains("activeTabIndex")) (*ui)["activeTabIndex"] = 0;
    }
    log->info("settings migration v6\u2192v7: lastActiveView promoted to single pinnedTabs entry");
  }
  if (first <= 6) { log->info("settings migration v7\u2192v8: added ui.lastActiveView (default null)"); }
  if (first <= 7) {
    if (Json* ui = lookup(root, "ui"); ui && ui->is_object()) {
      if (Json* last = lookup(*ui, "lastActiveView")) migrate_view_mode_v8_to_v9(*last);
      if (Json* tabs = lookup(*ui, "pinnedTabs"); tabs && tabs->is_array()) {
        for (auto& tab : *tabs) {
          if (Json* view = lookup(tab, "view")) migrate_view_mode_v8_to_v9(*view);
        }
      }
    }
    log->info(
        "settings migration v8\u2192v9: renamed projects-active modes (tree\u2192projekt-liste, "
        "kanban\u2192spalten) and added ui.projectsViewMode");
  }
  log->info("settings migration v9\u2192v10: added `backgrounds` top-level block (empty default)");
  root["version"] = kCurrentVersion;
  return {};
}

// ---- the repair pass ----

namespace {

constexpr int kRepairRounds = 8;
constexpr size_t kLoggedResets = 20;

// `version` as the chain reads it: a non-negative integer, its lower 32 bits.
std::optional<uint32_t> stored_version(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<uint32_t>(v.get<uint64_t>());
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint32_t>(v.get<int64_t>());
  return std::nullopt;
}

// A version written as a whole number of another type ("10", 10.0).
std::optional<uint32_t> version_of_wrong_type(const Json& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 0 && d <= 4294967295.0 && d == std::floor(d)) return static_cast<uint32_t>(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    uint32_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return out;
  }
  return std::nullopt;
}

// Mends the value at `at`, which its record refuses: where the defaults hold
// that place, its default goes back; where they do not (a map entry, a list
// element, a key written only when set), the value is removed, which reads as
// its default. False when nothing could be changed.
bool reset_to_default(Json& tree, const Json& defaults, settings_reader::Pointer at) {
  while (!at.empty()) {
    if (defaults.contains(at)) {
      if (tree.contains(at) && tree[at] == defaults[at]) return false;
      tree[at] = defaults[at];
      return true;
    }
    const std::string key = at.back();
    auto parent = at.parent_pointer();
    if (tree.contains(parent)) {
      Json& p = tree[parent];
      if (p.is_object() && p.contains(key)) {
        p.erase(key);
        return true;
      }
      if (p.is_array()) {
        size_t i = std::stoul(key);
        if (i < p.size()) {
          p.erase(i);
          return true;
        }
      }
    }
    at = parent;
  }
  return false;
}

}  // namespace

nb_core::Result<VaultSettings> ensure_settings_complete(const std::filesystem::path& settings_file) {
  return ensure_settings_complete(settings_file, system_language_tag());
}

nb_core::Result<VaultSettings> ensure_settings_complete(const std::filesystem::path& settings_file,
                                                        const std::optional<std::string>& system_tag) {
  auto updating = lock_settings_updates();
  // 1. The current tree.
  Json current = Json::object();
  bool present = false;
  std::string raw;
  auto vault = settings_vault(settings_file);
  if (!vault) return nb_core::fail(std::move(vault.error()).context(fmt::format("reading {}", settings_file.string())));
  if (auto st = vault->stat(settings_file); st || st.error().os_error() == EXDEV) {
    present = true;
    auto text = vault->read_file(settings_file);
    if (!text) return nb_core::fail(std::move(text.error()).context(fmt::format("reading {}", settings_file.string())));
    if (!nb_core::unicode::valid_utf8(*text)) {
      return nb_core::fail(nb_core::Error("stream did not contain valid UTF-8")
                               .context(fmt::format("reading {}", settings_file.string())));
    }
    raw = std::move(*text);
    auto parsed = settings_reader::parse(raw);
    if (!parsed) {
      backup_broken_settings(*vault, settings_file, raw, fmt::format("settings JSON parse failed: {}", parsed.error()));
    } else if (parsed->kind != settings_reader::Node::Kind::Object) {
      backup_broken_settings(*vault, settings_file, raw, "settings root is not an object");
    } else {
      current = settings_reader::to_json(*parsed);
    }
  }

  // One copy of the file as it was, before the first value is repaired.
  bool copied_aside = false;
  auto copy_aside = [&](std::string_view why) {
    if (copied_aside) return;
    copied_aside = true;
    backup_broken_settings(*vault, settings_file, raw, why);
  };

  // 2.-3. Locale and defaults.
  const std::string locale = detect_locale(current, system_tag);
  const Json defaults = default_tree(locale);
  if (Json* stored = lookup(current, "locale"); stored && stored->is_string() && *stored != locale) {
    logger()->warn("settings locale unsupported, using a supported one path={} locale={} used={}",
                   settings_file.string(), stored->get<std::string>(), locale);
    *stored = locale;
  }

  // 4. Migration by version.
  uint32_t version = 0;
  if (Json* v = lookup(current, "version")) {
    if (auto read = stored_version(*v)) {
      version = *read;
    } else {
      // A version of the wrong type says nothing about the age of the rest:
      // one that still reads as a number keeps its value, any other counts as
      // current, so that no step of the chain rewrites present fields.
      copy_aside(fmt::format("settings hold a version of the wrong type: {}", v->dump()));
      version = version_of_wrong_type(*v).value_or(kCurrentVersion);
      logger()->warn("settings version repaired path={} stored={} version={}", settings_file.string(), v->dump(),
                     version);
      *v = version;
    }
  }
  if (version <= 9) {
    auto migrated = migrate_to_current(current, version, locale, settings_file.parent_path());
    if (!migrated) return nb_core::fail(std::move(migrated.error()));
  }

  // 5. Someday paths of the layout before the someday folder moved into the projects.
  if (Json* paths = lookup(current, "paths"); paths && paths->is_object()) {
    if (Json* dir = lookup(*paths, "someday_dir"); dir && *dir == "05_Someday-Maybe") {
      *dir = VaultPaths::defaults().someday_dir;
    }
    if (Json* file = lookup(*paths, "someday_file"); file && *file == "05_Someday-Maybe.md") {
      *file = VaultPaths::defaults().someday_file;
    }
  }

  // 6. Merge.
  Json result = merge_missing(defaults, current);

  // A known key with a value its record refuses would make the vault
  // unopenable until someone edits the file by hand: keep a copy of the file
  // and put the defaults back in place of every value that fails. One reading
  // finds them all; a further round only runs where a reset uncovered more.
  auto typed = settings_from_json(result);
  for (int round = 0; !typed && round < kRepairRounds; ++round) {
    std::vector<settings_reader::ReadError> bad;
    {
      settings_reader::CollectErrors collect;
      (void)settings_from_json(result);
      bad = std::move(collect.errors);
    }
    if (bad.empty()) break;
    copy_aside(fmt::format("settings hold a value of the wrong type: {}", bad.front().message));
    size_t reset = 0;
    // Map entries without a default go in one rebuild of their map: removed
    // one by one, each would shift all the members after it.
    std::map<std::string, std::set<std::string>> dropped;  // map pointer -> keys
    for (const auto& e : bad) {
      if (e.at.empty() || defaults.contains(e.at)) continue;
      const auto parent = e.at.parent_pointer();
      if (!result.contains(parent) || !result[parent].is_object()) continue;
      dropped[parent.to_string()].insert(e.at.back());
    }
    for (const auto& [parent, keys] : dropped) {
      Json& map = result[settings_reader::Pointer(parent)];
      Json kept = Json::object();
      for (auto it = map.begin(); it != map.end(); ++it)
        if (!keys.contains(it.key())) settings_reader::append_member(kept, it.key(), it.value());
      map = std::move(kept);
    }
    // Last first, so removing an element leaves the positions of earlier ones.
    for (auto it = bad.rbegin(); it != bad.rend(); ++it) {
      const auto parent = it->at.empty() ? it->at : it->at.parent_pointer();
      auto group = dropped.find(parent.to_string());
      const bool was_dropped = !it->at.empty() && group != dropped.end() && group->second.contains(it->at.back());
      if (!was_dropped && !reset_to_default(result, defaults, it->at)) continue;
      if (++reset <= kLoggedResets)
        logger()->warn("settings value reset to its default path={} pointer={} error={}", settings_file.string(),
                       it->at.to_string(), it->message);
    }
    if (reset > kLoggedResets)
      logger()->warn("settings values reset to their defaults path={} count={}", settings_file.string(), reset);
    if (reset == 0) break;
    typed = settings_from_json(result);
  }

  // 7.-8. Write only when the text changes.
  std::string text = pretty(result) + "\n";
  bool unchanged = false;
  if (present) {
    if (auto again = read_text(*vault, settings_file)) unchanged = *again == text;
  }
  if (!unchanged) {
    auto w = write_settings_file(settings_file, text);
    if (!w) return nb_core::fail(std::move(w.error()));
    logger()->info("settings.json written (self-documentation pass) path={}", settings_file.string());
  }

  // 9. The record.
  if (!typed) {
    return nb_core::fail(nb_core::Error(typed.error().message).context("deserialising completed settings"));
  }
  return std::move(*typed);
}

// ---- layout paths ----

VaultPaths checked_paths(const VaultPaths& paths) {
  VaultPaths out = paths;
  const VaultPaths d = VaultPaths::defaults();
  for (const auto& [name, field] : nb_core::vault::kPathFields) {
    auto ok = nb_vault::path_safety::sanitize_relative("/", out.*field);
    if (!ok) {
      logger()->warn("layout path refused, using the default key={} value={} error={} default={}", name, out.*field,
                     ok.error().message(), d.*field);
      out.*field = d.*field;
    }
  }
  return out;
}

}  // namespace nimbra::vault_init
