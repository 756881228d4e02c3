#pragma once
// The desktop's trash for vault items, by descriptor: the entry is renamed
// from its checked folder into the freedesktop trash of its file system, so a
// folder swapped for a link between the check and the move cannot send an
// outside file there. The trash is the home trash ($XDG_DATA_HOME/Trash, by
// default ~/.local/share/Trash) when it lies on the entry's file system, else
// `.Trash-$uid` at the top of that file system; each item gets its
// `.trashinfo` as the desktop's file managers expect.

#include <ctime>
#include <filesystem>
#include <string>

#include "nb_core/error.hpp"

namespace nimbra::os_trash {

// Moves the entry `leaf` of the folder open as `dir_fd` (any descriptor of a
// folder, O_PATH will do) to the trash. `original` is the absolute path the
// `.trashinfo` records; `now` its deletion time (local time, as the desktop
// records it). The entry itself moves, a link included.
nb_core::Status move_entry(int dir_fd, const std::string& leaf, const std::filesystem::path& original, std::time_t now);

// The `Path=` value of a `.trashinfo`: bytes outside the unreserved set and
// '/' percent-escaped.
std::string escape_path(const std::string& path);

}  // namespace nimbra::os_trash
