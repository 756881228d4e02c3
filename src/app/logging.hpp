#pragma once
// The per-user application data directory and the set-up of the program's log
// in its `logs/` folder.

#include <filesystem>
#include <string_view>

#include "nb_core/error.hpp"

namespace nimbra::logging {

// Name of the application data folder under the user's data directory.
inline constexpr const char* kAppDirName = "com.harrowfen.Nimbra-Prod";

// `$XDG_DATA_HOME/com.harrowfen.Nimbra-Prod` ($XDG_DATA_HOME defaults to
// `~/.local/share`; a relative value is ignored, as the XDG rules ask). The
// directory is computed anew and created on every call: missing folders are
// made with mode 0700, and the directory itself is given mode 0700 every time. Fails with "no valid
// home directory found" when the default is needed and the user has no home,
// or with the operating system's message when a folder cannot be created.
nb_core::Result<std::filesystem::path> app_data_dir();

// The folder `name` of the application data directory, created with mode
// 0700 (and its missing parents) when missing.
nb_core::Result<std::filesystem::path> private_subdir(std::string_view name);

// Restricts the program's own files in the application data directory (the
// log, the indexes, the edit buffers, the Reminders baselines, the settings)
// to their owner: folders 0700, files 0600. Run at every start, so files of
// an earlier version or of an open folder are closed too.
nb_core::Status secure_app_data();

// Sets up the log: the console and the daily file "logs/nimbra.log.YYYY-MM-DD"
// in the application data directory, filtered by the environment's filter or
// the default one. Returns the error that stopped the set-up (no data
// directory, `logs/` not creatable, log file not openable); the caller goes on
// without a file log. A second call after a successful one changes nothing.
nb_core::Status init();

}  // namespace nimbra::logging
