#pragma once

// Pieces shared by the walks that go down the vault from folder descriptors
// (the note scan, the tree listing and the watcher's set-up).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include "nb_core/fd.hpp"

namespace nb_vault::folder_walk {

// How many levels below the root keep their folder open while a subfolder is
// walked. Deeper folders let go of theirs and open it again through the
// subfolder's "..", so a chain of any depth needs a bounded number of
// descriptors.
inline constexpr size_t kHeldLevels = 16;

inline bool same_folder(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A subfolder of the folder open at `dfd`, never through a link, without
// waiting on anything that is not a folder.
inline nb_core::Fd open_subfolder(int dfd, const char* name) {
  return nb_core::Fd(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The folder `self` through ".." of its subfolder `child`; empty when that is
// no longer the same folder.
inline nb_core::Fd parent_again(const nb_core::Fd& child, const struct stat& self) {
  if (!child) return nb_core::Fd();
  nb_core::Fd parent = open_subfolder(child.get(), "..");
  struct stat st;
  if (!parent || ::fstat(parent.get(), &st) != 0 || !same_folder(st, self)) return nb_core::Fd();
  return parent;
}

// Calls `each(name, d_type)` for every entry of the folder open for reading
// as `dfd` ("." and ".." left out; `name` ends in a NUL), reading the listing
// straight from the descriptor, which must not have been read from before.
// `buf` is room for the listing, reused between calls. A listing that fails
// ends there, as readdir's does.
template <typename Each>
void list_entries(int dfd, std::vector<char>& buf, Each&& each) {
  if (buf.size() < 32 * 1024) buf.resize(32 * 1024);
  for (;;) {
    const ssize_t n = ::getdents64(dfd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buf.data() + at);
      at += de->d_reclen;
      const std::string_view name(de->d_name);
      if (name == "." || name == "..") continue;
      each(name, de->d_type);
    }
  }
}

// True when every byte of `s` is ASCII: such a name is its own NFC form.
inline bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace nb_vault::folder_walk
