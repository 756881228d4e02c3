/*
 * Finds, fetches and verifies releases in two steps joined by a resource id. `check` reads the
 * manifest into memory and files the platform's entry in `pending_` under a new id;
 * `download_and_install` looks that id up, streams the package to a temporary file, verifies it
 * and renames it into place. `mu_` guards the map and the id counter and is not held during a
 * transfer. A failed download keeps its id, so it can be tried again.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/minisign.hpp"

namespace nimbra::updater {
namespace {

constexpr uint64_t kProgressStep = 1 << 20;

// A temporary download file, removed unless kept.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  bool keep = false;
  // An empty path means no file was created, so there is nothing to unlink.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

// A write may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the other
// 6. A result of 0 counts as failure, so the loop cannot spin.
bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// The query is cut first, so a slash inside it is not taken for a path separator:
// "/a/My%20App.deb?x=1" gives "My20App.deb".
std::string package_file_name(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string last = path.substr(path.rfind('/') + 1);
  std::string out;
  for (char c : last)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
      out += c;
  // "." and ".." would name a folder instead of a file.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "nimbra-update";
  return out;
}

Updater::Updater(ConfigSource config, std::filesystem::path updates_dir, std::string current_version,
                 std::string platform)
    : config_(std::move(config)),
      dir_(std::move(updates_dir)),
      current_(std::move(current_version)),
      platform_(std::move(platform)) {}

nb_core::Result<nlohmann::ordered_json> Updater::check(const Headers& headers) {
  auto config = config_();
  if (!config) return nb_core::fail(config.error());
  std::string body;
  // The sink never refuses, as `get` already caps the body's size.
  auto fetched = get(config->endpoint, headers, {kMaxManifestBytes}, [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  });
  if (!fetched) return nb_core::fail(fetched.error());
  auto manifest = parse_manifest(body, platform_);
  if (!manifest) return nb_core::fail(manifest.error());
  auto newer = compare_versions(manifest->version, current_);
  if (!newer) return nb_core::fail(newer.error());
  // Having nothing to offer is a success with null, and uses up no id.
  if (*newer <= 0 || !manifest->entry) return nlohmann::ordered_json(nullptr);
  uint64_t rid;
  {
    std::lock_guard lock(mu_);
    rid = next_rid_++;
    pending_[rid] = *manifest->entry;
  }
  nlohmann::ordered_json date = manifest->pub_date ? nlohmann::ordered_json(*manifest->pub_date) : nullptr;
  return nlohmann::ordered_json{{"rid", rid},   {"currentVersion", current_}, {"version", manifest->version},
                                {"date", date}, {"body", manifest->notes},    {"rawJson", manifest->raw}};
}

void Updater::close(uint64_t rid) {
  std::lock_guard lock(mu_);
  pending_.erase(rid);
}

nb_core::Status Updater::download_and_install(uint64_t rid, const Progress& progress) {
  PlatformEntry entry;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return nb_core::fail("no such update (resource {})", rid);
    // Copied, so a `close` from another thread during the download cannot take the entry away.
    entry = it->second;
  }
  auto config = config_();
  if (!config) return nb_core::fail(config.error());
  // Parsed before the transfer, so a malformed signature costs no download.
  auto sig = minisign::parse_signature_file_base64(entry.signature);
  if (!sig) return nb_core::fail("update signature does not verify: {}", sig.error().message());

  if (dir_.empty()) return nb_core::fail("there is no data folder to download updates into");
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return nb_core::fail("creating {}: {}", dir_.string(), ec.message());
  ::chmod(dir_.c_str(), 0700);
  TempFile tmp;
  std::string pattern = (dir_ / ".download-XXXXXX").string();
  // Fills in the X's of `pattern` in place, so the path is known only afterwards. The file lies in
  // the target folder, which lets the final rename stay within one directory.
  tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // exclusive, mode 0600
  if (tmp.fd < 0) return nb_core::fail("creating a download file in {}: {}", dir_.string(), nb_core::os_message(errno));
  tmp.path = pattern;

  uint64_t unreported = 0;
  bool write_failed = false;
  auto fetched = get(
      entry.url, {}, {kMaxPackageBytes},
      [&](const char* d, size_t n) {
        // The assignment yields true, so this returns false and stops the transfer; the flag lets
        // the write error be reported instead of the general one.
        if (!write_all(tmp.fd, d, n)) return !(write_failed = true);
        unreported += n;
        // Small pieces are gathered into one message: two of 600,000 bytes pass the step of
        // 1,048,576 and are reported as 1,200,000.
        if (unreported >= kProgressStep) {
          progress({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
          unreported = 0;
        }
        return true;
      },
      [&](uint64_t length) {
        progress(
            {{"event", "Started"},
             {"data", {{"contentLength", length ? nlohmann::ordered_json(length) : nlohmann::ordered_json(nullptr)}}}});
      });
  if (write_failed) return nb_core::fail("writing the download: {}", nb_core::os_message(errno));
  if (!fetched) return nb_core::fail(fetched.error());
  // Reports the rest below one step, so the chunk lengths add up to the whole package.
  if (unreported) progress({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
  if (::fsync(tmp.fd) != 0) return nb_core::fail("writing the download: {}", nb_core::os_message(errno));

  // Must precede the rename: only a verified package may get its final name.
  if (auto ok = minisign::verify_file(config->key, *sig, tmp.path); !ok)
    return nb_core::fail("update signature does not verify: {}", ok.error().message());
  progress({{"event", "Finished"}});

  auto target = dir_ / package_file_name(entry.url);
  // Replaces a file already saved under that name.
  if (::rename(tmp.path.c_str(), target.c_str()) != 0)
    return nb_core::fail("saving the package as {}: {}", target.string(), nb_core::os_message(errno));
  tmp.keep = true;
  // `close` locks `mu_` itself, so it must not be held here.
  close(rid);
  return nb_core::fail("installing updates is not supported for this package type; the verified package is saved at {}",
                       target.string());
}

}  // namespace nimbra::updater
