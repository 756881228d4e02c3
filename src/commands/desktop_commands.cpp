// Commands that hand vault items to the desktop: reveal in the file manager,
// open a folder or a file with its default application, open the vault root,
// and the cloud-folder link. The vault lock is held only while the path is
// checked; the desktop is asked after it is released.

#include "commands/desktop_commands.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "app/desktop_open.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"

namespace nimbra::commands {
namespace {

bool safe_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
  });
}

// The vault-relative `path` argument as an absolute path under the open vault.
nb_core::Result<std::filesystem::path> resolve(const Call& c, const std::string& rel) {
  return c.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::filesystem::path> {
    auto resolved = nb_vault::path_safety::resolve_relative(v.dir, rel);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::move(resolved->abs);
  });
}

std::string text_of(const std::filesystem::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

Reply fail_with(std::string_view prefix, const std::string& why) {
  return std::unexpected(nlohmann::ordered_json(fmt::format("{}: {}", prefix, why)));
}

}  // namespace

XattrReader system_xattr_reader() {
  return [](const std::filesystem::path& path, const char* name) -> std::optional<std::string> {
    ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::string buf(static_cast<size_t>(size), '\0');
    ssize_t n = ::getxattr(path.c_str(), name, buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    buf.resize(std::min(static_cast<size_t>(n), buf.size()));
    return buf;
  };
}

std::string gdrive_folder_url(const std::filesystem::path& path, const XattrReader& read) {
  for (auto p = path;; p = p.parent_path()) {
    const auto& native = p.native();
    if (native.find('\0') == std::string::npos) {
      if (auto raw = read(p, kDriveIdAttribute)) {
        auto text = nb_core::unicode::lossy_utf8(*raw);
        auto id = nb_core::unicode::trim_white(text);
        if (!id.empty()) {
          // An id that cannot be part of the address gives the general one.
          if (!safe_id(id)) return std::string(kDriveFallbackUrl);
          return std::string(kDriveFolderPrefix) + std::string(id);
        }
      }
    }
    if (!p.has_relative_path() || p.parent_path() == p) break;
  }
  return std::string(kDriveFallbackUrl);
}

nlohmann::ordered_json cloud_dir_link(const std::filesystem::path& path, const XattrReader& read) {
  auto lower = nb_core::unicode::to_lower(text_of(path));
  bool drive = lower.find("googledrive") != std::string::npos || lower.find("/google drive/") != std::string::npos ||
               lower.find("\\google drive\\") != std::string::npos;
  if (!drive) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = "gdrive";
  out["url"] = gdrive_folder_url(path, read);
  return out;
}

void register_desktop_commands(Table& t) {
  t.add("reveal_in_finder", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("path");
    auto abs = resolve(c, rel);
    if (!abs) return std::unexpected(err(abs.error()));
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*abs, ec);
    if (ec) return fail_with("reveal failed", ec.message());
    if (auto st = c.app.reveal_path(canonical); !st) return fail_with("reveal failed", st.error().message());
    return nullptr;
  });
  t.add("open_dir_in_finder", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("path");
    auto abs = resolve(c, rel);
    if (!abs) return std::unexpected(err(abs.error()));
    std::error_code ec;
    std::filesystem::create_directories(*abs, ec);
    if (!ec && !std::filesystem::is_directory(*abs, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail_with("create dir failed", ec.message());
    if (auto st = c.app.open_path(text_of(*abs)); !st) return fail_with("open dir failed", st.error().message());
    return nullptr;
  });
  t.add("open_with_default", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("path");
    auto abs = resolve(c, rel);
    if (!abs) return std::unexpected(err(abs.error()));
    if (auto refusal = desktop_open::launch_refusal(desktop_open::inspect(*abs))) return fail_with("open failed", *refusal);
    if (auto st = c.app.open_path(text_of(*abs)); !st) return fail_with("open failed", st.error().message());
    return nullptr;
  });
  t.add("open_vault_root", [](const Call& c) -> Reply {
    auto root = c.state.vault_root();
    if (!root) return std::unexpected(nlohmann::ordered_json(kNoVaultOpen));
    if (auto st = c.app.open_path(text_of(*root)); !st) return fail_with("open vault failed", st.error().message());
    return nullptr;
  });
  t.add("cloud_dir_link", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("path");
    auto abs = resolve(c, rel);
    if (!abs) return std::unexpected(err(abs.error()));
    return cloud_dir_link(*abs, system_xattr_reader());
  });
}

}  // namespace nimbra::commands
