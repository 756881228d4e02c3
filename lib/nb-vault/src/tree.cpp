#include "nb_vault/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_norm.hpp"

namespace nb_vault::tree {
namespace {

namespace fs = std::filesystem;

std::string display(const fs::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

std::optional<uint64_t> seconds_since_epoch(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

bool hidden_name(const std::string& nfc_name) {
  return nfc_name.starts_with('.') || nfc_name == "node_modules" || nfc_name == "target";
}

// The extension (after the last '.', not a leading one) is exactly "md" in any ASCII case.
bool markdown_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

// The root's display name: its last component, NFC; the whole path's display
// text when it has none ("/", or a path ending in "..").
std::string root_name(const fs::path& root) {
  std::string_view s(root.native());
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  while (s.size() > 2 && s.ends_with("/.")) {
    s.remove_suffix(2);
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  }
  size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return display(root);
  return path_norm::component_nfc(last);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Entry {
  std::string raw;                   // the name's bytes as listed
  std::optional<unsigned char> type;  // DT_REG, DT_DIR, DT_LNK or other; none when unreadable
  std::string key;                   // lower-cased NFC name
  std::optional<struct stat> meta;   // the entry's own metadata; none when unreadable
};

// The entry's own type (links not followed): the listing's d_type, else lstat.
std::optional<unsigned char> entry_type(int dfd, const char* name, unsigned char d_type) {
  if (d_type != DT_UNKNOWN) return d_type;
  struct stat st;
  if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_FIFO;  // some other kind; only "not file, folder or link" matters
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TreeNode& n) {
  j = nlohmann::ordered_json::object();
  if (n.kind == TreeNode::Kind::File) {
    j["kind"] = "file";
    j["path"] = n.path;
    j["name"] = n.name;
    j["markdown"] = n.markdown;
    j["size"] = n.size;
    if (n.modified) j["modified"] = *n.modified;
  } else {
    j["kind"] = "dir";
    j["path"] = n.path;
    j["name"] = n.name;
    if (n.modified) j["modified"] = *n.modified;
    j["children"] = n.children;
  }
}

nb_core::Result<std::vector<TreeNode>> walk_dir(const fs::path& dir, const fs::path& root, uint64_t& count,
                                                const Progress& progress) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return nb_core::fail(nb_core::Error(nb_core::os_message(errno)).context("read_dir " + display(dir)));
  const int dfd = ::dirfd(d.get());

  std::vector<Entry> entries;
  while (struct dirent* de = ::readdir(d.get())) {
    std::string_view raw(de->d_name);
    if (raw == "." || raw == "..") continue;
    Entry e{std::string(raw), entry_type(dfd, de->d_name, de->d_type), {}, {}};
    e.key = nb_core::unicode::to_lower(path_norm::component_nfc(e.raw));
    if (struct stat st; ::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) e.meta = st;
    entries.push_back(std::move(e));
  }
  // Closed before descending: one open folder per level would run out of
  // descriptors in a deep tree and leave the deeper folders empty.
  d.reset();
  // An entry of unreadable type sorts as a file.
  auto regular = [](const Entry& e) { return !e.type || *e.type == DT_REG; };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (regular(a) != regular(b)) return !regular(a);
    return a.key < b.key;  // std::string compares as unsigned bytes
  });

  std::vector<TreeNode> nodes;
  for (const Entry& e : entries) {
    std::string name = path_norm::component_nfc(e.raw);
    if (hidden_name(name)) continue;
    const auto& type = e.type;
    if (!type) continue;

    const fs::path abs = dir / e.raw;
    std::string rel = path_norm::rel_unix_nfc(root, abs).value_or(name);
    ++count;
    if (progress) progress(count, rel);

    const bool have_meta = e.meta.has_value();
    std::optional<uint64_t> modified = have_meta ? seconds_since_epoch(*e.meta) : std::nullopt;

    if (*type == DT_LNK) {
      nb_core::log::get("nb_vault::tree")
          ->warn("skipping symlink in tree — symlinks are not followed, so its target is not shown path={}",
                 display(abs));
    } else if (*type == DT_REG) {
      TreeNode f;
      f.kind = TreeNode::Kind::File;
      f.path = std::move(rel);
      f.name = std::move(name);
      f.markdown = markdown_name(e.raw);
      f.size = have_meta ? static_cast<uint64_t>(e.meta->st_size) : 0;
      f.modified = modified;
      nodes.push_back(std::move(f));
    } else if (*type == DT_DIR) {
      TreeNode folder;
      folder.kind = TreeNode::Kind::Dir;
      folder.path = std::move(rel);
      folder.name = std::move(name);
      folder.modified = modified;
      if (auto children = walk_dir(abs, root, count, progress)) folder.children = std::move(*children);
      nodes.push_back(std::move(folder));
    }
  }
  return nodes;
}

nb_core::Result<TreeNode> list_tree_with_progress(const fs::path& root, const Progress& progress) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nb_core::fail("not a directory: {}", display(root));

  TreeNode node;
  node.kind = TreeNode::Kind::Dir;
  node.name = root_name(root);
  node.modified = seconds_since_epoch(st);
  uint64_t count = 0;
  auto children = walk_dir(root, root, count, progress);
  if (!children) return std::unexpected(std::move(children.error()));
  node.children = std::move(*children);
  return node;
}

}  // namespace nb_vault::tree
