/*
 * Turns URLs handed over by the system into local paths and passes them on to the page. Conversion
 * is purely textual and does not look at the disk; only deliver calls stat, to tell folders from
 * other paths. The host name is looked up once per batch and passed down, which also lets callers
 * of file_url_to_path supply their own.
 */
#include "app/open_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "nb_core/percent.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::open_files {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The buffer is zeroed and its last byte withheld from the call, so the text is terminated even
// when the name is cut. On failure the name is empty, which leaves "localhost" and an absent host
// as the local ones.
std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

std::optional<std::filesystem::path> file_url_to_path(std::string_view url, std::string_view local_host) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || !iequals(url.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // Query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    bool local = host.empty() || iequals(host, "localhost") || (!local_host.empty() && iequals(host, local_host));
    if (!local) return std::nullopt;
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // Decoded only after the query and fragment are cut off, so an encoded %3F or %23 stays part of
  // the file name.
  std::string path = nb_core::percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(path));
}

bool command_line_arg_allowed(std::string_view arg, std::string_view local_host) {
  auto colon = arg.find(':');
  if (colon == std::string_view::npos || !iequals(arg.substr(0, colon), "file")) return true;
  return file_url_to_path(arg, local_host).has_value();
}

bool command_line_arg_allowed(std::string_view arg) { return command_line_arg_allowed(arg, host_name()); }

std::vector<std::filesystem::path> urls_to_paths(const std::vector<std::string>& urls) {
  const std::string local = host_name();
  std::vector<std::filesystem::path> out;
  for (const auto& u : urls)
    if (auto p = file_url_to_path(u, local)) out.push_back(std::move(*p));
  return out;
}

void deliver(AppState& state, AppHandle& app, const std::vector<std::string>& urls) {
  auto paths = urls_to_paths(urls);
  if (paths.empty()) return;
  // Must come before the loop below, which moves the paths out of the vector.
  state.handed_over().add_all(paths);
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> folder;
  for (auto& p : paths) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
    // is treated as a file.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!folder) folder = std::move(p);
    } else {
      files.push_back(std::move(p));
    }
  }
  // Either stays queued if no page is listening yet; the page takes it with
  // take_pending_vault or take_pending_open_files.
  if (folder) {
    // Stored before the event is sent, so a page that reacts to it finds the folder waiting.
    state.set_pending_vault(std::move(*folder));
    app.emit(kOpenVaultEvent, nullptr);
  }
  if (files.empty()) return;
  state.push_pending_open(files);
  auto payload = nlohmann::ordered_json::array();
  for (const auto& p : files) payload.push_back(nb_core::unicode::lossy_utf8(p.native()));
  app.emit(kOpenFilesEvent, payload);
}

}  // namespace nimbra::open_files
