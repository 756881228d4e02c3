#pragma once
// The vault tree the sidebar shows: every visible folder and file below the
// root, folders first, read fresh from the disk on each call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nb_core/error.hpp"

namespace nb_vault::tree {

struct TreeNode {
  enum class Kind { File, Dir };
  Kind kind = Kind::File;
  std::string path;  // vault-relative, each component NFC; "" for the root
  std::string name;  // the entry's own name, NFC
  bool markdown = false;              // files: extension "md" in any ASCII case
  uint64_t size = 0;                  // files: bytes; 0 when unreadable
  std::optional<uint64_t> modified;   // whole seconds since the epoch
  std::vector<TreeNode> children;     // folders: display order

  bool operator==(const TreeNode&) const = default;
};

// The tree as the page receives it, as JSON text: the root node with
// "entries", every node below it in display order, each folder before its
// children (a node's parent is the folder its path names without the last
// component). Flat, so a chain of folders of any depth nests no deeper than a
// shallow one. A node has no children in it: a file {kind "file", path, name,
// markdown, size, modified?}, a folder {kind "dir", path, name, modified?};
// `modified` is left out when the time could not be read or lies before the
// epoch. Names and paths are valid UTF-8 (bytes that are not are replaced).
std::string flat_json_text(const TreeNode& root);

// Called once per entry that passed the name tests and whose type could be
// read, with the running count (from 1) and the entry's vault-relative path.
using Progress = std::function<void(uint64_t count, const std::string& rel)>;

// The root folder node of the vault at `root`. Fails with "not a directory: {root}"
// when the root is no folder (links followed) and with "read_dir {root}" (the
// system error as cause) when it cannot be listed.
//
// Below the root the walk goes from folder descriptors, each subfolder opened
// with O_NOFOLLOW from its checked parent, so a folder swapped for a link
// while the tree is listed shows nothing of the link's target.
//
// Hidden: names starting with '.', entries named "node_modules" or "target"
// (of any type), symbolic links (never followed; one warning per call with
// their count), entries of unreadable type and anything neither file nor
// folder. Each folder's entries are sorted stably by (is a regular file,
// lower-cased NFC name) with the names compared as UTF-8 bytes, so folders
// come first. A subfolder that cannot be listed appears with no children.
nb_core::Result<TreeNode> list_tree_with_progress(const std::filesystem::path& root, const Progress& progress);

}  // namespace nb_vault::tree
