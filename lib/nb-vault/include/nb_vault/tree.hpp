#pragma once
// The vault tree the sidebar shows: every visible folder and file below the
// root, folders first, read fresh from the disk on each call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "nb_core/error.hpp"

namespace nb_vault::tree {

// The tree as the page receives it, as JSON text: the root folder
// {kind "dir", path "", name, modified?, entries}, "entries" holding every
// node below it in display order, each folder before its children (a node's
// parent is the folder its path names without the last component). Flat, so
// a chain of folders of any depth nests no deeper than a shallow one. A node
// has no children in it: a file {kind "file", path, name, markdown, size,
// modified?}, a folder {kind "dir", path, name, modified?}. `path` is
// vault-relative with each component NFC, `name` the entry's own name, NFC;
// `markdown` tells a file whose extension is "md" in any ASCII case; `size`
// is in bytes (0 when unreadable); `modified` is in whole seconds since the
// epoch, left out when the time could not be read or lies before the epoch.
// Names and paths are valid UTF-8 (bytes that are not are replaced).

// Called once per entry that passed the name tests and whose type could be
// read, with the running count (from 1) and the entry's vault-relative path.
using Progress = std::function<void(uint64_t count, const std::string& rel)>;

// The tree of the vault at `root` as that JSON text, written as the folders
// are walked. Fails with "not a directory: {root}" when the root is no folder
// (links followed) and with "read_dir {root}" (the system error as cause)
// when it cannot be listed.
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
nb_core::Result<std::string> list_tree_json(const std::filesystem::path& root, const Progress& progress);

}  // namespace nb_vault::tree
