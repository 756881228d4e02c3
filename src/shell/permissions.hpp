#pragma once
// The shell operations the page may call through `nbBridge.shell(op, args)`.
// Everything else (developer tools, opening paths, tray and menu construction
// among them) is refused with an error the caller sees. The application's own
// commands go through the dispatcher and are not listed here.

#include <array>
#include <string>
#include <string_view>

namespace nimbra::shell {

inline constexpr std::array<std::string_view, 10> kGrantedOperations = {
    "dialog:message",   // message, ask and confirm boxes
    "dialog:open",      // choosing files or folders
    "dialog:save",      // choosing a destination file
    "opener:open_url",  // mailto:, tel:, http:, https: only
    "process:exit",    "process:restart",
    "window:destroy",  // closing the window after the page's close handling
    "updater:check",   "updater:download_and_install",
    "resources:close",  // forgetting an offered update
};

inline bool operation_granted(std::string_view op) {
  for (auto g : kGrantedOperations)
    if (g == op) return true;
  return false;
}

inline std::string operation_refused_message(std::string_view op) {
  return "shell operation " + std::string(op) + " is not allowed";
}

// URL prefixes the opener accepts from the page.
inline constexpr std::array<std::string_view, 4> kOpenerUrlPrefixes = {"mailto:", "tel:", "http://", "https://"};

inline bool opener_url_allowed(std::string_view url) {
  for (auto p : kOpenerUrlPrefixes)
    if (url.starts_with(p)) return true;
  return false;
}

}  // namespace nimbra::shell
