// The defaults of the vault settings: the default values, the locales the
// program speaks, the tasks file of a new project in each of them, and the
// names of the drop policies.

#include "settings/vault_init.hpp"

namespace nimbra::vault_init {

// Supplies the fixed texts that a settings record falls back on, and decides which locale tags
// count as supported. The same locale list serves the reader of the file and the pass at opening,
// so both reduce a regional tag to the same base language. Nothing here holds state: results
// depend on the arguments alone.
std::string default_locale() { return "en"; }
std::string default_project_template_stem() { return "minimal"; }
std::string default_projects_view_mode() { return "spalten"; }
std::string default_editor_mode() { return "full"; }
std::string default_scan_trigger() { return "line-based"; }
std::string default_spell_mode() { return "inline"; }
std::string default_statusbar_mode() { return "verbose"; }

bool is_supported_locale(std::string_view s) { return s == "en" || s == "de" || s == "es" || s == "fr" || s == "da"; }

// Lowers ASCII letters only, then tries the whole tag and after it the part before the first '-':
// "de-AT" becomes "de-at" and then "de". '_' does not split a tag, so "de_AT" gives nullopt;
// system_language_tag swaps '_' for '-' beforehand.
std::optional<std::string> supported_locale(std::string_view tag) {
  std::string lower(tag);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (is_supported_locale(lower)) return lower;
  std::string head = lower.substr(0, lower.find('-'));
  if (is_supported_locale(head)) return head;
  return std::nullopt;
}

ProjectTemplateSettings ProjectTemplateSettings::for_locale(std::string_view locale) {
  // English is the starting text, so an unlisted locale still gets a complete template.
  std::string content = "# Tasks \u2013 {display_name}\n\n## Next steps\n\n## Done\n";
  if (locale == "de") {
    content = "# Tasks \u2013 {display_name}\n\n## N\u00e4chste Schritte\n\n## Erledigt\n";
  } else if (locale == "es") {
    content = "# Tasks \u2013 {display_name}\n\n## Pr\u00f3ximos pasos\n\n## Hecho\n";
  } else if (locale == "fr") {
    content = "# Tasks \u2013 {display_name}\n\n## Prochaines \u00e9tapes\n\n## Termin\u00e9\n";
  } else if (locale == "da") {
    content = "# Tasks \u2013 {display_name}\n\n## N\u00e6ste trin\n\n## F\u00e6rdig\n";
  }
  return ProjectTemplateSettings{TemplateSpec{true, "{name}-Tasks.md", std::move(content)}};
}

// read_drop_policy compares stored text with these strings, so changing one makes existing files
// unreadable.
std::string_view to_string(AttachmentDropOnConflict v) {
  switch (v) {
    case AttachmentDropOnConflict::Ask:
      return "ask";
    case AttachmentDropOnConflict::Overwrite:
      return "overwrite";
    case AttachmentDropOnConflict::KeepBoth:
      return "keepBoth";
    case AttachmentDropOnConflict::Skip:
      return "skip";
  }
  return "ask";
}

}  // namespace nimbra::vault_init
