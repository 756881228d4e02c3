#include "nb_vault/tree.hpp"

#include "folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "nb_core/fd.hpp"
#include "nb_core/json_text.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_norm.hpp"

namespace nb_vault::tree {
namespace {

using folder_walk::kHeldLevels;
using folder_walk::markdown_name;
using folder_walk::open_subfolder;
using folder_walk::parent_again;

namespace fs = std::filesystem;

std::string display(const fs::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

std::optional<uint64_t> seconds_since_epoch(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

bool hidden_name(const std::string& nfc_name) {
  return nfc_name.starts_with('.') || nfc_name == "node_modules" || nfc_name == "target";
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

struct Entry {
  std::string raw;     // the name's bytes as listed
  unsigned char type;  // DT_REG, DT_DIR, DT_LNK, or DT_FIFO for any other kind
  std::string name;    // NFC name
  std::string key;     // lower-cased NFC name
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

// The entries of the folder open at `dfd` that the tree counts (hidden names
// and entries of unreadable type left out), in display order. A listing that
// fails ends there.
std::vector<Entry> read_entries(int dfd, std::vector<char>& buf) {
  std::vector<Entry> entries;
  folder_walk::list_entries(dfd, buf, [&](std::string_view raw, unsigned char d_type) {
    std::string name = path_norm::component_nfc(raw);
    if (hidden_name(name)) return;
    const auto type = entry_type(dfd, raw.data(), d_type);
    if (!type) return;
    std::string key = nb_core::unicode::to_lower(name);
    entries.push_back({std::string(raw), *type, std::move(name), std::move(key)});
  });
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool ra = a.type == DT_REG, rb = b.type == DT_REG;
    if (ra != rb) return !ra;
    return a.key < b.key;  // std::string compares as unsigned bytes
  });
  return entries;
}

struct Walk {
  const Progress& progress;
  uint64_t count = 0;
  uint64_t links = 0;
  std::string first_link;
  std::vector<char> listing;  // room for one folder's listing at a time

  // Lists the folder open at `dir` (vault-relative `rel`, identity `self`)
  // into `out` and returns its descriptor again, or an empty one when it was
  // let go and could not be found again (it was moved meanwhile): the walk
  // then ends at the nearest folder still held.
  nb_core::Fd walk(nb_core::Fd dir, const struct stat& self, const std::string& rel, size_t depth,
                   std::vector<TreeNode>& out) {
    std::vector<Entry> entries = read_entries(dir.get(), listing);
    out.reserve(entries.size());
    for (Entry& e : entries) {
      std::string child_rel = rel.empty() ? e.name : rel + "/" + e.name;
      ++count;
      if (progress) progress(count, child_rel);

      // The entry's own metadata, read only where it is shown.
      auto own_modified = [&](uint64_t* size) -> std::optional<uint64_t> {
        struct stat st;
        if (::fstatat(dir.get(), e.raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (size) *size = static_cast<uint64_t>(st.st_size);
        return seconds_since_epoch(st);
      };
      if (e.type == DT_LNK) {
        if (links++ == 0) first_link = std::move(child_rel);
      } else if (e.type == DT_REG) {
        TreeNode f;
        f.kind = TreeNode::Kind::File;
        f.path = std::move(child_rel);
        f.name = std::move(e.name);
        f.markdown = markdown_name(e.raw);
        f.modified = own_modified(&f.size);
        out.push_back(std::move(f));
      } else if (e.type == DT_DIR) {
        TreeNode folder;
        folder.kind = TreeNode::Kind::Dir;
        folder.path = child_rel;
        folder.name = std::move(e.name);
        nb_core::Fd child = open_subfolder(dir.get(), e.raw.c_str());
        struct stat child_st;
        // What was opened is shown, not what was listed a moment before.
        if (child && ::fstat(child.get(), &child_st) == 0) {
          folder.modified = seconds_since_epoch(child_st);
          if (depth >= kHeldLevels) dir = nb_core::Fd();
          child = walk(std::move(child), child_st, child_rel, depth + 1, folder.children);
          if (!dir) dir = parent_again(child, self);
        } else {
          folder.modified = own_modified(nullptr);
        }
        out.push_back(std::move(folder));
        if (!dir) return dir;
      }
    }
    return dir;
  }
};

// One node without its children.
void append_node(std::string& out, const TreeNode& n) {
  namespace jt = nb_core::json_text;
  out += n.kind == TreeNode::Kind::File ? "{\"kind\":\"file\",\"path\":" : "{\"kind\":\"dir\",\"path\":";
  jt::append_string(out, n.path);
  out += ",\"name\":";
  jt::append_string(out, n.name);
  if (n.kind == TreeNode::Kind::File) {
    out += ",\"markdown\":";
    jt::append_bool(out, n.markdown);
    out += ",\"size\":";
    jt::append_int(out, n.size);
  }
  if (n.modified) {
    out += ",\"modified\":";
    jt::append_int(out, *n.modified);
  }
  out.push_back('}');
}

// Every node below `node` in display order, each before its children, each
// after a comma.
void append_flat(const TreeNode& node, std::string& out) {
  for (const TreeNode& child : node.children) {
    out.push_back(',');
    append_node(out, child);
    append_flat(child, out);
  }
}

}  // namespace

std::string flat_json_text(const TreeNode& root) {
  std::string out;
  append_node(out, root);
  out.pop_back();  // the root's closing brace: "entries" follows
  out += ",\"entries\":[";
  const size_t first = out.size();
  append_flat(root, out);
  if (out.size() > first) out.erase(first, 1);  // the comma before the first entry
  out += "]}";
  return out;
}

nb_core::Result<TreeNode> list_tree_with_progress(const fs::path& root, const Progress& progress) {
  // The root was handed over by the user: a link there is followed.
  nb_core::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!dir) {
    const int e = errno;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nb_core::fail("not a directory: {}", display(root));
    return nb_core::fail(nb_core::Error(nb_core::os_message(e)).context("read_dir " + display(root)));
  }
  if (::fstat(dir.get(), &st) != 0) return nb_core::fail("not a directory: {}", display(root));

  TreeNode node;
  node.kind = TreeNode::Kind::Dir;
  node.name = root_name(root);
  node.modified = seconds_since_epoch(st);
  Walk w{progress};
  w.walk(std::move(dir), st, "", 0, node.children);
  if (w.links > 0)
    nb_core::log::get("nb_vault::tree")
        ->warn("skipped {} symbolic link(s) in the tree — links are not followed, so their targets are not shown "
               "first={}",
               w.links, w.first_link);
  return node;
}

}  // namespace nb_vault::tree
