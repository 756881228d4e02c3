#include "nb_vault/scan.hpp"

#include "nb_core/vault_dir.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_parser/scan.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/note_names.hpp"
#include "nb_vault/path_meta.hpp"
#include "nb_vault/path_norm.hpp"
#include "nb_vault/wikilinks.hpp"

namespace nb_vault::scan {
namespace {

namespace fs = std::filesystem;

auto logger() { return nb_core::log::get("nb_vault::scan"); }

struct Meta {
  int64_t mtime = 0;
  uint64_t size = 0;
};

// Metadata with links followed beneath the vault; the OS message on failure.
nb_core::Result<Meta> stat_followed(const nb_core::VaultDir& vault, const fs::path& p) {
  auto st = vault.stat(p);
  if (!st) return std::unexpected(std::move(st.error()));
  return Meta{mtime_ms(st->st_mtim.tv_sec, st->st_mtim.tv_nsec), static_cast<uint64_t>(st->st_size)};
}

// The links a walk passed over: logged once at its end, however many.
struct SkippedLinks {
  size_t count = 0;
  fs::path first;

  void add(const fs::path& p) {
    if (count++ == 0) first = p;
  }
  void log(const char* message) const {
    if (count > 0) logger()->warn("{} count={} first={}", message, count, first.string());
  }
};

// Walks `dir` by the walk rules and calls `on_note` for every regular file that
// is a note; links are counted in `links`.
template <class OnNote>
void walk(const nb_core::VaultDir& vault, const fs::path& dir, size_t depth, SkippedLinks& links, OnNote& on_note) {
  auto entries = vault.list(dir);
  if (!entries) {
    logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", dir.string(), entries.error().message());
    return;
  }
  using Kind = nb_core::VaultDir::Entry::Kind;
  for (const auto& entry : *entries) {
    const fs::path path = dir / entry.name;
    const bool is_dir = entry.kind == Kind::Dir;
    if (is_ignored_entry(nb_core::unicode::lossy_utf8(entry.name), is_dir, depth + 1)) continue;
    if (entry.kind == Kind::Link) {
      links.add(path);
    } else if (is_dir) {
      walk(vault, path, depth + 1, links, on_note);
    } else if (entry.kind == Kind::File && is_markdown(path)) {
      on_note(path);
    }
  }
}

TaskEntry to_entry(nb_parser::scan::ScannedTask&& scanned, const path_meta::ProjectArea& pa) {
  auto& p = scanned.parsed;
  TaskEntry e;
  e.line = scanned.line;
  e.block_id = std::move(p.block_id);
  e.text = std::move(p.text);
  e.raw = std::move(scanned.raw);
  e.done = p.done;
  e.due = std::move(p.due);
  // The parser counts priorities from 0 ("!1") to 2 ("!3"); 3 means none.
  if (p.priority < 3) e.prio = static_cast<uint8_t>(p.priority + 1);
  e.project = pa.project;
  e.area = pa.area;
  e.tags = std::move(p.tags);
  e.has_today_marker = p.has_today_marker;
  e.done_date = std::move(p.done_date);
  e.visible_from = std::move(p.visible_from);
  return e;
}

}  // namespace

int64_t mtime_ms(int64_t sec, int64_t nsec) {
  if (sec < 0) return 0;
  return sec * 1000 + nsec / 1'000'000;
}

bool is_markdown(const fs::path& path) {
  const std::string ext = path.filename().extension().native();
  return ext.size() == 3 && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

bool is_ignored_entry(std::string_view name, bool is_dir, size_t depth) {
  if (depth == 0) return false;
  if (name.starts_with('.')) return true;
  return is_dir && (name == "target" || name == "node_modules");
}

bool is_scanned_note(std::string_view rel) {
  size_t depth = 0, pos = 0;
  for (;;) {
    const size_t slash = rel.find('/', pos);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = rel.substr(pos, last ? std::string_view::npos : slash - pos);
    if (!part.empty() && is_ignored_entry(part, !last, ++depth)) return false;
    if (last) return is_markdown(fs::path(std::string(part)));
    pos = slash + 1;
  }
}

nb_core::Result<std::string> relative_to_unix(const fs::path& root, const fs::path& abs) {
  auto r = root.begin(), re = root.end();
  auto a = abs.begin(), ae = abs.end();
  for (; r != re; ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (a == ae || *a != *r) return nb_core::fail("{} not under {}", abs.string(), root.string());
    ++a;
  }
  std::string out;
  for (; a != ae; ++a) {
    const std::string& piece = a->native();
    if (piece.empty()) continue;  // a trailing separator
    if (!out.empty()) out.push_back('/');
    if (piece == "." || piece == "..")
      out += piece;
    else
      out += path_norm::component_nfc(piece);
  }
  return out;
}

nb_core::Result<FileSnapshot> scan_content(const fs::path& root, const fs::path& abs, std::string text, int64_t mtime,
                                           uint64_t size, const nb_core::vault::VaultPaths& paths) {
  auto rel = relative_to_unix(root, abs);
  if (!rel) return std::unexpected(std::move(rel.error()));
  const auto pa = path_meta::derive_project_area(*rel, paths);
  FileSnapshot snap;
  snap.path = std::move(*rel);
  snap.mtime = mtime;
  snap.size = size;
  auto scanned = nb_parser::scan::scan_lines(text);
  snap.tasks.reserve(scanned.size());
  for (auto& task : scanned) snap.tasks.push_back(to_entry(std::move(task), pa));
  for (auto& link : wikilinks::extract_wikilinks(text)) snap.wikilinks.emplace_back(std::move(link));
  snap.content = std::move(text);
  return snap;
}

nb_core::Result<FileSnapshot> scan_file(const nb_core::VaultDir& vault, const fs::path& abs,
                                        const nb_core::vault::VaultPaths& paths) {
  auto meta = stat_followed(vault, abs);
  if (!meta) return std::unexpected(std::move(meta.error()).context("stat " + abs.string()));
  auto bytes = note_file::read(vault, abs);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("read " + abs.string()));
  if (!nb_core::unicode::valid_utf8(*bytes))
    return std::unexpected(nb_core::Error("stream did not contain valid UTF-8").context("read " + abs.string()));
  return scan_content(vault.root(), abs, std::move(*bytes), meta->mtime, meta->size, paths);
}

std::vector<FileSnapshot> scan_vault(const fs::path& root, const nb_core::vault::VaultPaths& paths) {
  std::vector<FileSnapshot> out;
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) {
    logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", root.string(), vault.error().message());
    return out;
  }
  auto on_note = [&](const fs::path& abs) {
    auto snap = scan_file(*vault, abs, paths);
    if (!snap) {
      logger()->warn("skip file path={} error=\"{}\"", abs.string(), snap.error().chain());
      return;
    }
    out.push_back(std::move(*snap));
  };
  SkippedLinks links;
  walk(*vault, root, 0, links, on_note);
  links.log("skipping symlinks during scan — symlinks are not followed, so their targets are invisible to the index");
  logger()->info("scan complete file_count={} root={}", out.size(), root.string());
  return out;
}

IncrementalScan scan_vault_incremental(const fs::path& root, const nb_core::vault::VaultPaths& paths,
                                       const KnownFiles& known, const Progress& progress) {
  IncrementalScan out;
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) {
    logger()->warn("skip unreadable entry during scan error=\"{}: {}\"", root.string(), vault.error().message());
    return out;
  }
  auto on_note = [&](const fs::path& abs) {
    auto rel = relative_to_unix(root, abs);
    if (!rel) {
      logger()->warn("skip file path={} error=\"{}\"", abs.string(), rel.error().chain());
      return;
    }
    auto meta = stat_followed(*vault, abs);
    if (!meta) {
      logger()->warn("skip file path={} error=\"{}\"", abs.string(), meta.error().chain());
      return;
    }
    out.seen.push_back(*rel);
    if (progress) progress(out.seen.size(), out.seen.back());
    if (auto it = known.find(*rel);
        it != known.end() && it->second.first == meta->mtime && it->second.second == static_cast<int64_t>(meta->size)) {
      ++out.skipped;
      return;
    }
    auto snap = scan_file(*vault, abs, paths);
    if (!snap) {
      logger()->warn("skip file path={} error=\"{}\"", abs.string(), snap.error().chain());
      return;
    }
    out.changed.push_back(std::move(*snap));
  };
  SkippedLinks links;
  walk(*vault, root, 0, links, on_note);
  links.log(
      "skipping symlinks during incremental scan — symlinks are not followed, so their targets are invisible to the "
      "index");
  logger()->info("incremental scan complete changed={} skipped={} total={} root={}", out.changed.size(), out.skipped,
                 out.seen.size(), root.string());
  return out;
}

}  // namespace nb_vault::scan
