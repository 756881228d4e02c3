// Commands that hand vault items to the desktop: reveal in the file manager,
// open a folder or a file with its default application, open the vault root,
// and the cloud-folder link. The vault lock is held only while the path is
// checked; the desktop is asked after it is released.

#include "commands/desktop_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

// What the desktop is handed for the vault-relative `path`: the real path of
// the entry as the directory layer resolved it (links followed only while
// they stay inside), so no name that leads out of the vault reaches the file
// manager or an application. `flags` open it (O_PATH to name it, O_RDONLY to
// read it too); `make_dirs` creates the folder and its parents through the
// layer first.
struct Resolved {
  nb_core::Fd fd;
  std::filesystem::path real;
};

nb_core::Result<Resolved> resolve(const Call& c, const std::string& rel, int flags, bool make_dirs = false) {
  return c.state.with_vault([&](OpenVault& v) -> nb_core::Result<Resolved> {
    auto resolved = nb_vault::path_safety::resolve_relative(v.dir, rel);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (make_dirs) {
      if (auto made = v.dir.mkdirs(resolved->abs); !made) return std::unexpected(std::move(made.error()));
    }
    auto fd = v.dir.open_file(resolved->abs, flags);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto real = nb_core::fd_path(fd->get());
    if (!real) return std::unexpected(std::move(real.error()));
    return Resolved{std::move(*fd), std::move(*real)};
  });
}

std::string text_of(const std::filesystem::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

Reply fail_with(std::string_view prefix, const std::string& why) {
  return std::unexpected(nlohmann::ordered_json(fmt::format("{}: {}", prefix, why)));
}

// A refusal of the directory layer (a path that leaves the vault) as it is,
// any other failure behind `prefix`.
Reply fail_resolving(std::string_view prefix, const nb_core::Error& e) {
  if (e.os_error() == EXDEV || e.os_error() == 0) return std::unexpected(err(e));
  return fail_with(prefix, e.message());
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
    auto item = resolve(c, rel, O_PATH);
    if (!item) return fail_resolving("reveal failed", item.error());
    if (auto st = c.app.reveal_path(item->real); !st) return fail_with("reveal failed", st.error().message());
    return nullptr;
  });
  t.add("open_dir_in_finder", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("path");
    auto dir = resolve(c, rel, O_PATH | O_DIRECTORY, /*make_dirs=*/true);
    if (!dir) return fail_resolving("create dir failed", dir.error());
    if (auto st = c.app.open_path(text_of(dir->real)); !st) return fail_with("open dir failed", st.error().message());
    return nullptr;
  });
  t.add("open_with_default", [](const Call& c) -> Reply {
    auto rel = c.args.get<std::string>("path");
    // Opened without waiting (a pipe is just not a regular file) to look at
    // what is about to be handed over.
    auto file = resolve(c, rel, O_RDONLY | O_NOCTTY);
    if (!file) return fail_resolving("open failed", file.error());
    // A folder opens in the file manager; a pipe or device is handed to nothing.
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
      return fail_with("open failed", "not a regular file");
    const auto facts = desktop_open::inspect(file->fd.get(), file->real.filename().string());
    if (auto refusal = desktop_open::launch_refusal(facts)) return fail_with("open failed", *refusal);
    if (auto st = c.app.open_path(text_of(file->real)); !st) return fail_with("open failed", st.error().message());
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
    auto item = resolve(c, rel, O_PATH);
    if (!item && item.error().os_error() == ENOENT) {
      // Nothing there yet: judged by its path alone, no attribute read.
      auto abs = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::filesystem::path> {
        auto resolved = nb_vault::path_safety::resolve_relative(v.dir, rel);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        return std::move(resolved->abs);
      });
      if (!abs) return std::unexpected(err(abs.error()));
      return cloud_dir_link(*abs,
                            [](const std::filesystem::path&, const char*) { return std::optional<std::string>(); });
    }
    if (!item) return std::unexpected(err(item.error()));
    // The item itself is read through its checked descriptor; its folders by
    // their real paths, which hold no link.
    const auto system = system_xattr_reader();
    const std::filesystem::path own = item->real;
    const std::string by_fd = fmt::format("/proc/self/fd/{}", item->fd.get());
    XattrReader read = [&](const std::filesystem::path& p, const char* name) {
      return system(p == own ? std::filesystem::path(by_fd) : p, name);
    };
    return cloud_dir_link(item->real, read);
  });
}

}  // namespace nimbra::commands
