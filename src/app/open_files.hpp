#pragma once
// Files the operating system asks the program to open (from a file manager or
// the command line): their URLs become local paths, are queued in AppState and
// announced to the page with `nb://open-files`; a folder is announced with
// `nb://open-vault` as the vault to open.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {
class AppHandle;
class AppState;
}  // namespace nimbra

namespace nimbra::open_files {

inline constexpr const char* kOpenFilesEvent = "nb://open-files";
inline constexpr const char* kOpenVaultEvent = "nb://open-vault";

// The local path of a `file:` URL, percent-decoded, or nothing. A URL converts
// when it has an absolute path and either no host, "localhost" or `local_host`
// (compared ignoring ASCII case); every other URL (another scheme, another
// machine, a port or user name, no path, an encoded NUL byte) gives nothing.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url, std::string_view local_host);

// False for a command-line argument that is a `file:` URL which does not
// convert (another machine's, say): the shell would otherwise make a local
// path of it. Paths, options and URLs of other schemes are allowed; those
// URLs are dropped later, when no local path comes of them.
bool command_line_arg_allowed(std::string_view arg, std::string_view local_host);
bool command_line_arg_allowed(std::string_view arg);

// The paths of those `urls` that convert, in their order, with this machine's
// host name as the local host.
std::vector<std::filesystem::path> urls_to_paths(const std::vector<std::string>& urls);

// Handles one batch of opened URLs: when any converts, records the paths as
// handed over by the user. The first folder among them is to be opened as the
// vault: it becomes the pending vault of `state`, announced by
// `nb://open-vault` (further folders are dropped). The other paths are
// appended to the pending queue and announced by `nb://open-files` with them
// as text (invalid UTF-8 replaced by U+FFFD). A batch without local files
// does nothing.
void deliver(AppState& state, AppHandle& app, const std::vector<std::string>& urls);

}  // namespace nimbra::open_files
