#pragma once
// The cloud-folder lookup behind `cloud_dir_link`: whether a vault item lies in
// a Google Drive folder synchronised by its desktop client, and the web
// address of the nearest synchronised folder. Attribute reads go through
// XattrReader so that tests can supply the values.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nimbra::commands {

// The attribute the Drive client sets on synchronised files and folders.
inline constexpr const char* kDriveIdAttribute = "com.google.drivefs.item-id#S";
inline constexpr const char* kDriveFolderPrefix = "https://drive.google.com/drive/folders/";
inline constexpr const char* kDriveFallbackUrl = "https://drive.google.com/drive/my-drive";

// One extended attribute's bytes (links followed); nothing when it is missing,
// unreadable or empty.
using XattrReader = std::function<std::optional<std::string>(const std::filesystem::path&, const char* name)>;

// getxattr(2).
XattrReader system_xattr_reader();

// The folder address of the nearest item, `path` first and then each parent up
// to "/", whose Drive id attribute holds more than blanks; the fallback
// address when none does, and when that id has any character outside
// [A-Za-z0-9_-] (it would go into the URL unescaped).
std::string gdrive_folder_url(const std::filesystem::path& path, const XattrReader& read);

// The reply of cloud_dir_link for a resolved absolute path: {kind: "gdrive",
// url} when the lower-cased path contains "googledrive", "/google drive/" or
// "\google drive\", else null (and no attribute is read).
nlohmann::ordered_json cloud_dir_link(const std::filesystem::path& path, const XattrReader& read);

}  // namespace nimbra::commands
