#include "templates/project_templates.hpp"

#include <sys/stat.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"

namespace nimbra::project_templates {
namespace {

auto logger() { return nb_core::log::get("nimbra::project_templates"); }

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
     "# Fase 1: PROP\u00d3SITO Y PRINCIPIOS\n\n* Prop\u00f3sito: \u00bfPor qu\u00e9 lo hacemos? (La raz\u00f3n m\u00e1s "
     "profunda)\n* Principios: \u00bfCu\u00e1les son los l\u00edmites? (Est\u00e1ndares, presupuesto, "
     "comportamiento)\n\n# Fase 2: VISI\u00d3N / RESULTADO\n\n* \u00bfC\u00f3mo se ve el \u00e9xito concretamente?\n* "
     "Consejo: Si el t\u00edtulo de la tarjeta ya describe el resultado perfectamente, esto puede quedar vac\u00edo.\n\n"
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

nb_core::Status create_folder(const nb_core::VaultDir& vault, const std::filesystem::path& folder) {
  if (auto made = vault.mkdirs(folder); !made)
    return nb_core::fail(std::move(made.error()).context(fmt::format("creating {}", folder.string())));
  return {};
}

}  // namespace

nb_core::Status write_atomic(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                             std::string_view bytes) {
  std::string name = path.has_filename() ? path.filename().string() : "template";
  return vault.write_atomic(path, bytes, {.tmp_name = "." + name + ".tmp"});
}

nb_core::Status ensure_complete(const nb_core::VaultDir& vault, const std::filesystem::path& folder) {
  if (auto ok = create_folder(vault, folder); !ok) return ok;
  for (const auto& t : kBuiltIns) {
    auto path = folder / fmt::format("project_{}.{}.md", t.stem, t.locale);
    if (vault.exists(path)) continue;
    std::string text = fmt::format("---\ntitle: {}\n---\n{}", t.title, t.body);
    if (auto w = write_atomic(vault, path, text); !w) {
      return nb_core::fail(std::move(w.error()).context(fmt::format("writing default template {}", path.string())));
    }
    logger()->info("project_templates: created missing default path={}", path.string());
  }
  return {};
}

nb_core::Result<std::optional<std::filesystem::path>> write_legacy_note_content_if_missing(
    const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view locale,
    std::string_view content) {
  if (auto ok = create_folder(vault, folder); !ok) return nb_core::fail(std::move(ok.error()));
  auto path = folder / fmt::format("project_minimal.{}.md", locale);
  if (vault.exists(path)) return std::optional<std::filesystem::path>();
  if (auto w = write_atomic(vault, path, content); !w) {
    return nb_core::fail(
        std::move(w.error()).context(fmt::format("writing legacy note content to {}", path.string())));
  }
  logger()->info("project_templates: extracted legacy note.content from settings.json (v5\u2192v6) path={}",
                 path.string());
  return std::optional<std::filesystem::path>(path);
}

}  // namespace nimbra::project_templates
