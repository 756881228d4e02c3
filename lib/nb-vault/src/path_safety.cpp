/*
 * Turns vault-relative paths into locations on disk and answers questions about what stands there.
 * sanitize_relative is the purely textual gate; resolve_relative passes through it and then walks
 * the folders, so that a name given in one Unicode form finds the entry stored in another.
 * check_path_exists and ExistsProbe build on that walk, the probe keeping recently used folders
 * open between calls. taken_by looks for name collisions, in_meta_dir for the metadata folder.
 */
#include "nb_vault/path_safety.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fmt/format.h>

#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"

namespace nb_vault::path_safety {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string display(const std::filesystem::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

// The pieces of a vault-relative path that name something: '/' and '\'
// separate, empty and "." pieces drop out.
std::vector<std::string_view> pieces(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view piece = rel.substr(pos, end - pos);
    pos = end + 1;
    if (!piece.empty() && piece != ".") out.push_back(piece);
  }
  return out;
}

}  // namespace

// Works on the text alone, without touching the disk. An empty path yields the root itself, and
// "a//./b" yields root/a/b because pieces drops the empty and "." parts.
nb_core::Result<std::filesystem::path> sanitize_relative(const std::filesystem::path& root, std::string_view rel) {
  if (rel.size() >= PATH_MAX) return nb_core::fail(std::string(kTooLong));
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return nb_core::fail(std::string(kAbsoluteRefused));
  // A drive prefix such as "C:" is refused too, while "1:x" passes because a letter must come
  // first.
  if (rel.size() >= 2 && rel[1] == ':' && ascii_letter(rel[0])) return nb_core::fail(std::string(kAbsoluteRefused));

  std::filesystem::path out = root;
  for (std::string_view piece : pieces(rel)) {
    if (piece == "..") return nb_core::fail(std::string(kTraversalRefused));
    if (piece.find('\0') != std::string_view::npos) return nb_core::fail(std::string(kNulRefused));
    out /= std::filesystem::path(std::string(piece));
  }
  return out;
}

// abs collects the spelling found on disk, key the NFC form of the names as given. Two paths that
// differ only in Unicode form thus share a key. A path that does not exist is no error.
nb_core::Result<VaultPath> resolve_relative(const nb_core::VaultDir& vault, std::string_view rel) {
  auto checked = sanitize_relative(vault.root(), rel);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->native().size() >= PATH_MAX) return nb_core::fail(std::string(kTooLong));
  VaultPath out{vault.root(), {}};
  // The folder reached so far, open: each component is looked up in it, so the
  // work grows with the length of the path, not with its square. Below the
  // first component that does not exist (or is no folder) nothing does: the
  // rest is taken as given, without a lookup.
  nb_core::Fd here;
  if (auto root = vault.open_file(vault.root(), O_PATH | O_DIRECTORY)) here = std::move(*root);
  bool missing = !here;
  const auto names = pieces(rel);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const std::string want = component_nfc(name);
    if (!out.key.empty()) out.key += '/';
    out.key += want;
    if (missing) {
      out.abs /= std::string(name);
      continue;
    }
    // An ASCII name matches only itself; any other may be stored in another
    // form, or twice.
    std::string found(name);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    struct stat st {};
    bool present = ascii && ::fstatat(here.get(), found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present) {
      // An ASCII name whose direct lookup failed comes here too, so a miss costs one listing of
      // the folder.
      std::vector<std::string> matches;
      if (auto entries = nb_core::VaultDir::list_open(here.get())) {
        for (const auto& e : *entries)
          if (component_nfc(e.name) == want) matches.push_back(e.name);
      }
      // Two stored names with one NFC form are refused, even when one of them equals the given
      // name byte for byte.
      if (matches.size() > 1)
        return nb_core::fail(fmt::format(fmt::runtime(kAmbiguousName), nb_core::unicode::lossy_utf8(rel)));
      if (matches.size() == 1) {
        found = matches.front();
        present = ::fstatat(here.get(), found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      }
    }
    out.abs /= found;
    if (!present) {
      missing = true;
      continue;
    }
    if (i + 1 == names.size()) break;
    // Into the next folder: directly, or through a link by the layer's rules.
    nb_core::Fd next;
    if (S_ISDIR(st.st_mode)) {
      next = nb_core::Fd(::openat(here.get(), found.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else if (S_ISLNK(st.st_mode)) {
      if (auto via = vault.open_file(out.abs, O_PATH | O_DIRECTORY)) next = std::move(*via);
    }
    // An entry that is neither folder nor link, or cannot be opened, leaves next empty, and the
    // remaining names are appended unverified.
    missing = !next;
    here = std::move(next);
  }
  return out;
}

nb_core::Result<std::string> vault_relative(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (auto rel = path_norm::rel_unix_nfc(root, path)) return std::move(*rel);
  return nb_core::fail("{} is not under {}", display(path), display(root));
}

nb_core::Result<bool> check_path_exists(const nb_core::VaultDir& vault, std::string_view rel) {
  auto resolved = resolve_relative(vault, rel);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return vault.exists(resolved->abs);
}

// Open folders are kept in order of use, newest at the back: a hit is rotated there and a full
// list drops its front entry. A folder that cannot be opened is remembered with an empty handle,
// so asking again does not repeat the walk. The returned descriptor stays owned by open_ and is
// good until that entry is dropped.
int ExistsProbe::folder(std::string_view parent) {
  for (size_t i = open_.size(); i-- > 0;) {
    if (open_[i].first != parent) continue;
    if (i + 1 != open_.size())
      std::rotate(open_.begin() + static_cast<ptrdiff_t>(i), open_.begin() + static_cast<ptrdiff_t>(i) + 1,
                  open_.end());
    return open_.back().second.get();
  }
  nb_core::Fd fd;
  if (auto resolved = resolve_relative(vault_, parent)) {
    if (auto opened = vault_.open_file(resolved->abs, O_PATH | O_DIRECTORY)) fd = std::move(*opened);
  }
  if (open_.size() == kOpenFolders) open_.erase(open_.begin());
  open_.emplace_back(std::string(parent), std::move(fd));
  return open_.back().second.get();
}

bool ExistsProbe::operator()(std::string_view rel) {
  // The short cut needs a name that can be looked up byte for byte: a non-ASCII one could be
  // stored in another form, and a backslash is a separator that the split at '/' would not see.
  const bool plain = sanitize_relative(vault_.root(), rel).has_value() &&
                     std::all_of(rel.begin(), rel.end(), [](char c) { return (c & 0x80) == 0 && c != '\\'; });
  const size_t slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (plain && !name.empty() && name != "." && name != "..") {
    const int dir = folder(slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash));
    struct stat st {};
    // Only a regular file settles the question; for a link, a folder or a failed lookup the full
    // check below decides.
    if (dir >= 0 && ::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      return true;
    }
  }
  return check_path_exists(vault_, rel).value_or(false);
}

std::optional<std::string> taken_by(const nb_core::VaultDir& vault, const std::filesystem::path& dir,
                                    std::string_view name, std::string_view except) {
  if (name != except && vault.lstat(dir / std::string(name))) return std::string(name);
  const std::string want = component_nfc(name);
  auto entries = vault.list(dir);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries)
    if (e.name != except && component_nfc(e.name) == want) return e.name;
  return std::nullopt;
}

nb_core::Result<bool> in_meta_dir(const nb_core::VaultDir& vault, const std::filesystem::path& path, bool into) {
  auto rel = vault.relative(path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  if (nb_core::vault_path::in_meta_folder(*rel)) return true;
  // An entry in the folder is placed where the folder's own link leads.
  auto real = vault.located(into ? path / "entry" : path);
  if (!real) {
    // EXDEV is passed on to the caller; any other failure to locate the path counts as not being
    // in the folder.
    if (real.error().os_error() == EXDEV) return std::unexpected(std::move(real.error()));
    return false;
  }
  return nb_core::vault_path::in_meta_folder(*real);
}

}  // namespace nb_vault::path_safety
