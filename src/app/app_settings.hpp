#pragma once
// The application settings file `app-settings.json` in the application data
// directory: the one thing the program remembers outside any vault, the vault
// that was opened last.

#include <filesystem>
#include <optional>

#include "nb_core/error.hpp"

namespace nimbra::app_settings {

struct AppSettings {
  // Root folder of the vault opened last; nothing before the first opening.
  std::optional<std::filesystem::path> last_vault;
};

// `<app data dir>/app-settings.json`, or the data directory's error.
nb_core::Result<std::filesystem::path> settings_path();

// The settings read afresh from the file. Never fails: a missing file gives the
// defaults silently; no data directory, an unreadable file (invalid UTF-8
// included) or a file that is not a settings record (not JSON, not an object,
// `last_vault` neither a string nor null, a key given twice) gives the
// defaults with a warning. Keys other than `last_vault` are ignored.
AppSettings load();

// Writes the settings as two-space pretty JSON without a final line break,
// atomically through "app-settings.json.tmp". Errors: the data directory's,
// "path contains invalid UTF-8 characters", or the operating system's
// message without added context.
nb_core::Status save(const AppSettings& settings);

// Loads the settings, sets `last_vault` to `root` and saves them.
nb_core::Status record_opened_vault(const std::filesystem::path& root);

// The settings as the file holds them (exposed for the tests of the format).
nb_core::Result<std::string> serialise(const AppSettings& settings);

// Parses the file's text; the error explains why it is not a settings record.
nb_core::Result<AppSettings> parse(std::string_view text);

}  // namespace nimbra::app_settings
