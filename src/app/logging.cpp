#include "app/logging.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"

namespace nimbra::logging {
namespace {

// The program's own files in the data directory. The downloaded local model
// engine is left out: its programs need their execute bits.
constexpr const char* kPrivateEntries[] = {
    "logs", "indexes", "buffer-journal", "reminders-shadow", "app-settings.json", "app-settings.json.tmp"};

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  // No HOME in the environment: fall back to the password database.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p;
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

// mkdir -p with mode 0700 for every folder it has to create.
nb_core::Status create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return nb_core::fail(nb_core::os_message(ENOTDIR));
    }
    // Parents the user may not create (such as "/") but that exist are fine.
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return nb_core::fail(nb_core::os_message(err));
  }
  return {};
}

}  // namespace

nb_core::Result<std::filesystem::path> app_data_dir() {
  auto base = data_home();
  if (!base) return nb_core::fail("no valid home directory found");
  auto dir = *base / kAppDirName;
  if (auto st = create_private_dirs(dir); !st) return std::unexpected(st.error());
  // The folder holds the full text of every note (the index): a folder made
  // open by someone else, or by an earlier version, is closed again.
  if (auto st = nb_core::fs::make_private(dir); !st) return std::unexpected(st.error());
  return dir;
}

nb_core::Result<std::filesystem::path> private_subdir(std::string_view name) {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto sub = *dir / std::string(name);
  if (auto st = create_private_dirs(sub); !st) return std::unexpected(st.error());
  return sub;
}

nb_core::Status secure_app_data() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  for (const char* entry : kPrivateEntries) {
    if (auto st = nb_core::fs::make_private_tree(*dir / entry); !st) {
      return nb_core::fail("securing {}: {}", (*dir / entry).string(), st.error().message());
    }
  }
  return {};
}

nb_core::Status init() {
  // Made private before the first line is written, not only at the next start.
  auto logs = private_subdir("logs");
  if (!logs) return std::unexpected(logs.error());
  return nb_core::log::init(*logs);
}

}  // namespace nimbra::logging
