/*
 * Default bodies of the three opener calls, each passing its argument unchanged to desktop_open,
 * so a shell or test overrides just what it needs.
 */
#include "app/app_handle.hpp"

#include "app/desktop_open.hpp"

namespace nimbra {

nb_core::Status AppHandle::open_url(const std::string& url) { return desktop_open::open_uri(url); }

nb_core::Status AppHandle::open_path(const std::string& path) { return desktop_open::open_default(path); }

nb_core::Status AppHandle::reveal_path(const std::filesystem::path& path) { return desktop_open::reveal(path); }

}  // namespace nimbra
