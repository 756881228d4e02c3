// The small file and folder commands of the tree: create a note or a folder,
// duplicate a file, ask whether a path exists. They write directly and leave
// the index to the watcher, which reports what they made as an outside change.

#include "commands/file_commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"
#include "templates/scaffold.hpp"
#include "vault_ops/free_name.hpp"

namespace fs = std::filesystem;
namespace ps = nb_vault::path_safety;

namespace nimbra::commands {
namespace {

// The parent folder of a new entry: checked, resolved, an existing folder of
// the vault.
nb_core::Result<fs::path> parent_folder(const nb_core::VaultDir& vault, const std::string& parent) {
  auto dir = ps::sanitize_relative(vault.root(), parent);
  if (!dir) return nb_core::fail(dir.error());
  auto st = vault.stat(*dir);
  if (!st && st.error().os_error() == EXDEV) return nb_core::fail(st.error());
  if (!st || !S_ISDIR(st->st_mode)) return nb_core::fail("parent is not a folder: {}", dir->string());
  return dir;
}

// A name has an extension when a '.' after its first character is followed by
// at least one more character.
bool has_extension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace

nb_core::Result<std::string> create_file(const nb_core::VaultDir& vault, const std::string& parent,
                                         const std::string& name, const std::optional<std::string>& content) {
  auto clean = scaffold::sanitise_name(name);
  if (!clean) return nb_core::fail(clean.error());
  auto dir = parent_folder(vault, parent);
  if (!dir) return nb_core::fail(dir.error());
  const std::string file_name = has_extension(*clean) ? *clean : fmt::format("{}.md", *clean);
  const fs::path target = *dir / file_name;
  if (ps::taken_by(vault, *dir, file_name)) return nb_core::fail("'{}' already exists here", file_name);

  std::string text;
  if (content) {
    text = *content;
  } else if (file_name.ends_with(".md")) {
    text = fmt::format("# {}\n\n", vault_ops::stem_and_extension(file_name).first);
  }
  // Created exclusively: an entry another program made since the check above
  // (or a dangling link of that name) is never written through.
  auto fd = vault.create_file(target);
  if (!fd) {
    if (fd.error().os_error() == EEXIST) return nb_core::fail("'{}' already exists here", file_name);
    return nb_core::fail(std::move(fd.error()).context(fmt::format("create {}", target.string())));
  }
  if (auto w = nb_core::fs::write_all(fd->get(), text); !w)
    return nb_core::fail(std::move(w.error()).context(fmt::format("create {}", target.string())));
  return ps::vault_relative(vault.root(), target);
}

nb_core::Result<std::string> create_folder(const nb_core::VaultDir& vault, const std::string& parent,
                                           const std::string& name) {
  auto clean = scaffold::sanitise_name(name);
  if (!clean) return nb_core::fail(clean.error());
  auto dir = parent_folder(vault, parent);
  if (!dir) return nb_core::fail(dir.error());
  const fs::path target = *dir / *clean;
  const auto exists_msg = fmt::format("a folder or file named '{}' already exists here", *clean);
  if (ps::taken_by(vault, *dir, *clean)) return nb_core::fail(exists_msg);
  if (auto made = vault.mkdir(target, 0777); !made) {
    if (made.error().os_error() == EEXIST) return nb_core::fail(exists_msg);
    return nb_core::fail(std::move(made.error()).context(fmt::format("create {}", target.string())));
  }
  return ps::vault_relative(vault.root(), target);
}

nb_core::Result<std::string> duplicate_file(const nb_core::VaultDir& vault, const std::string& rel) {
  // The note as the disk names it, whichever Unicode form the page sent.
  auto resolved = ps::resolve_relative(vault, rel);
  if (!resolved) return nb_core::fail(resolved.error());
  const auto src = &resolved->abs;
  auto st = vault.stat(*src);
  if (!st && st.error().os_error() == EXDEV) return nb_core::fail(st.error());
  if (!st || !S_ISREG(st->st_mode)) return nb_core::fail("not a file: {}", src->string());
  if (!src->has_parent_path()) return nb_core::fail(std::string("no parent"));
  const auto [stem, suffix] = vault_ops::stem_and_extension(src->filename().native());
  if (stem.empty()) return nb_core::fail(std::string("no stem"));
  const std::string stem_text = nb_core::unicode::lossy_utf8(stem);
  const std::string suffix_text = nb_core::unicode::lossy_utf8(suffix);

  // Streamed through a temporary file that is renamed into place without
  // replacing anything: a file of any size, and never a half-written copy
  // under the new name.
  auto copy = vault_ops::place_under_free_number(
      vault, src->parent_path(), stem_text, suffix_text, [&](const fs::path& target) {
        return nb_core::with_context(vault.copy(*src, target, /*replace=*/false),
                                     fmt::format("copy {} → {}", src->string(), target.string()));
      });
  if (!copy) return nb_core::fail(std::move(copy.error()));
  return ps::vault_relative(vault.root(), *copy);
}

void register_file_commands(Table& t) {
  auto created = [](nb_core::Result<std::string> r) -> Reply {
    if (!r) return std::unexpected(err(r.error()));
    return nlohmann::ordered_json{{"path", std::move(*r)}};
  };
  t.add("create_file", [created](const Call& c) -> Reply {
    auto parent = c.args.get<std::string>("parent");
    auto name = c.args.get<std::string>("name");
    auto content = c.args.opt<std::string>("content");
    return created(c.state.with_vault(
        [&](OpenVault& v) -> nb_core::Result<std::string> { return create_file(v.dir, parent, name, content); }));
  });
  t.add("create_folder", [created](const Call& c) -> Reply {
    auto parent = c.args.get<std::string>("parent");
    auto name = c.args.get<std::string>("name");
    return created(c.state.with_vault(
        [&](OpenVault& v) -> nb_core::Result<std::string> { return create_folder(v.dir, parent, name); }));
  });
  t.add("duplicate_file", [created](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    return created(
        c.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::string> { return duplicate_file(v.dir, path); }));
  });
  t.add("path_exists", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    return to_reply(
        c.state.with_vault([&](OpenVault& v) -> nb_core::Result<bool> { return ps::check_path_exists(v.dir, path); }));
  });
}

}  // namespace nimbra::commands
