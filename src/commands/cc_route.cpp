#include "commands/cc_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "agent/note_reader.hpp"
#include "commands/dispatcher.hpp"
#include "nb_core/log.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/vault_path.hpp"
#include "providers/cc_locate.hpp"

namespace nimbra::commands {
namespace {

using nb_core::VaultDir;
using nb_core::vault_path::is_markdown_name;

// Folder links inside the vault are walked under every name the agent could
// use; this bounds the walk of a vault whose links multiply its paths.
constexpr size_t kMaxWalkedEntries = 2'000'000;

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// Whether a folder whose listing failed with `error` keeps everything in it
// from this user: refused and not searchable either. A folder that may be
// searched but not listed still opens a note whose name is known.
bool unreachable(const VaultDir& vault, const std::filesystem::path& dir, const nb_core::Error& error) {
  if (error.os_error() != EACCES) return false;
  auto fd = vault.open_file(dir, O_PATH | O_DIRECTORY);
  if (!fd) return false;
  return ::faccessat(fd->get(), ".", X_OK, 0) != 0 && errno == EACCES;
}

}  // namespace

EngineChat build_engine_chat(const std::vector<ki::ChatMessage>& messages) {
  auto split = ki::split_system(messages);
  EngineChat out{split.system, {}};
  for (const ki::ChatMessage* m : split.rest) {
    if (!out.transcript.empty()) out.transcript += "\n\n";
    out.transcript += fmt::format("{}: {}", m->role == "assistant" ? "Assistant" : "User", m->content);
  }
  return out;
}

std::string build_cc_prompt(const std::vector<ki::ChatMessage>& messages, const std::optional<std::string>& note_path) {
  std::string content;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "user") {
      content = it->content;
      break;
    }
  }
  if (note_path && note_path->ends_with(".md"))
    return fmt::format(
        "[Kontext] Die aktuell geöffnete Notiz ist: {}\n(Das meint die Person, wenn sie \u201ediese Notiz/Seite/hier\" "
        "sagt \u2014 lies sie bei Bedarf.)\n\n{}",
        *note_path, content);
  return content;
}

std::expected<std::vector<std::string>, std::string> private_note_paths(const std::filesystem::path& root,
                                                                        const ki::SensitiveRule& rule) {
  auto vault = VaultDir::open(root);
  if (!vault) return std::unexpected(vault.error().message());
  ki::SensitiveProjects projects(*vault, rule);
  using Id = std::pair<dev_t, ino_t>;
  std::optional<Id> program_folder;
  if (auto st = vault->stat(".nimbra"); st && S_ISDIR(st->st_mode)) program_folder = Id{st->st_dev, st->st_ino};
  struct Folder {
    std::string rel;
    std::vector<Id> ancestors;  // a link back to one of them is a loop
  };
  std::vector<std::string> out;
  std::vector<Folder> folders = {{"", {}}};
  size_t entries_seen = 0;
  auto note_of = [&](const std::string& rel) { return ki::read_note(*vault, root / rel, ki::kNoteBytes); };
  while (!folders.empty()) {
    Folder folder = std::move(folders.back());
    folders.pop_back();
    std::filesystem::path dir = folder.rel.empty() ? std::filesystem::path(".") : std::filesystem::path(folder.rel);
    auto st = vault->stat(dir);
    if (!st) return std::unexpected(fmt::format("{}: {}", folder.rel, st.error().message()));
    Id id{st->st_dev, st->st_ino};
    if (std::find(folder.ancestors.begin(), folder.ancestors.end(), id) != folder.ancestors.end()) continue;
    if (!folder.rel.empty() && program_folder && id == *program_folder) {
      out.push_back(folder.rel + "/");
      continue;
    }
    // A sensitive project is kept whole, its files of every kind and those
    // added while the agent runs; so is a folder link that leads into one.
    if (!folder.rel.empty() && projects.contains(folder.rel)) {
      out.push_back(folder.rel + "/");
      continue;
    }
    folder.ancestors.push_back(id);
    auto entries = vault->list(dir);
    if (!entries && unreachable(*vault, dir, entries.error())) {
      // The agent runs as this user: it can no more open anything in there.
      nb_core::log::get("nimbra::ki")
          ->info("private_note_paths: folder skipped, not readable by the user folder={}", folder.rel);
      continue;
    }
    if (!entries) return std::unexpected(fmt::format("{}: {}", folder.rel, entries.error().message()));
    entries_seen += entries->size();
    if (entries_seen > kMaxWalkedEntries)
      return std::unexpected(fmt::format("more than {} entries in the vault", kMaxWalkedEntries));
    for (const auto& e : *entries) {
      std::string rel = join(folder.rel, e.name);
      if (folder.rel.empty() && e.name == ".nimbra") continue;
      switch (e.kind) {
        case VaultDir::Entry::Kind::Dir:
          folders.push_back({rel, folder.ancestors});
          break;
        case VaultDir::Entry::Kind::File:
        case VaultDir::Entry::Kind::Other:
          if (is_markdown_name(e.name) && (ki::is_private(note_of(rel)) || projects.contains(rel))) out.push_back(rel);
          break;
        case VaultDir::Entry::Kind::Link: {
          auto target = vault->stat(rel);
          if (!target) {
            // A dangling link shows nothing; one that leads out or cannot be
            // followed is kept from the agent.
            if (target.error().os_error() != ENOENT) out.push_back(rel);
            break;
          }
          if (S_ISDIR(target->st_mode)) {
            folders.push_back({rel, folder.ancestors});
            break;
          }
          // A link is judged by the file it leads to: any file of a
          // sensitive project, a note marked private under any name.
          auto note = note_of(rel);
          bool text_note = note.kind == ki::NoteRead::Kind::Text;
          if (projects.contains(rel) || ((is_markdown_name(e.name) || text_note) && ki::is_private(note)))
            out.push_back(rel);
          break;
        }
      }
    }
  }
  return out;
}

std::expected<std::string, ki::EventError> run_cc_engine(const ki::cc_engine::RunRequest& req,
                                                         const ki::RequestGate& gate, const ki::EventSink& events,
                                                         const ki::CancelToken& cancel,
                                                         std::chrono::milliseconds deadline) {
  size_t longest = ki::cc_engine::as_argument(req.prompt).size();
  if (req.system) longest = std::max(longest, ki::cc_engine::as_argument(*req.system).size());
  if (longest > ki::cc_engine::kMaxArgBytes)
    return std::unexpected(ki::EventError::unavailable(fmt::format(
        "Die Unterhaltung ist zu lang für Claude Code ({} KB, höchstens 128 KB).", (longest + 1023) / 1024)));
  if (auto allowed = gate(); !allowed) return std::unexpected(ki::EventError::from(allowed.error()));
  ki::cc_engine::Callbacks callbacks{[&](std::string_view t) { events.token(t); },
                                     [&](std::string_view name, std::string_view detail) { events.tool(name, detail); },
                                     [&](std::string_view name, std::string_view detail, std::string_view reason) {
                                       events.tool_refused(name, detail, reason);
                                     }};
  try {
    auto answer = ki::cc_engine::run(req, callbacks, cancel, deadline);
    if (!answer) return std::unexpected(ki::EventError::from(answer.error()));
    return std::move(*answer);
  } catch (const std::exception& e) { return std::unexpected(ki::EventError::unavailable(e.what())); }
}

}  // namespace nimbra::commands
