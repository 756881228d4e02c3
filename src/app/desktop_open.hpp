#pragma once
// Handing vault items to the desktop: opening with the default application
// through GIO (never through a shell), and showing an item selected in the
// file manager over D-Bus (org.freedesktop.FileManager1.ShowItems), falling
// back to opening its folder. The decision what may be launched at all is kept
// apart from GIO so it can be checked without a desktop session.

#include <filesystem>
#include <optional>
#include <string>

#include "nb_core/error.hpp"

namespace nimbra::desktop_open {

// What the launch decision looks at.
struct FileFacts {
  std::string name;          // the file name
  bool regular = false;      // a regular file (links followed)
  bool executable = false;   // a regular file with an execute bit set
  std::string content_type;  // GIO's guess from the name and the first bytes; empty when not looked at
};

// Gathers the facts of `path` from the file system and GIO's content types.
FileFacts inspect(const std::filesystem::path& path);
// The same for the file open as `fd` (its first bytes read with pread, so its
// offset stays), named `name`.
FileFacts inspect(int fd, const std::string& name);

// Why the item must not be handed to a default application, or nothing when
// it may be. Opening a note must never run a program: executable files,
// desktop launchers (".desktop"), files of a program type (native binaries,
// Windows programs, Java archives, AppImages) and every other type GIO counts
// as executable except text and a few data formats (scripts, Java Web Start
// launchers) are refused, since their default application would run them.
std::optional<std::string> launch_refusal(const FileFacts& facts);

// "file://" URI of a path, percent-escaped as GLib does.
nb_core::Result<std::string> file_uri(const std::filesystem::path& path);

// Opens the path with its default application; returns without waiting for
// it. Errors carry GIO's message.
nb_core::Status open_default(const std::filesystem::path& path);

// Opens a URI with the default application of its scheme; returns without
// waiting. The error is GIO's message alone: callers add their own context.
nb_core::Status open_uri(const std::string& uri);

// Shows the item selected in a file-manager window; when no file manager
// answers on the session bus, opens the item's parent folder instead.
nb_core::Status reveal(const std::filesystem::path& path);

}  // namespace nimbra::desktop_open
