// The commands of the shell that need no vault: the program's identity, the
// last vault, opening web links and the files and folder handed over by the
// system.

#include <fmt/format.h>

#include "app/app_settings.hpp"
#include "app/logging.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::commands {
namespace {

constexpr const char* kInvalidUtf8 = "path contains invalid UTF-8 characters";

Reply path_reply(const std::filesystem::path& p) {
  if (!nb_core::unicode::valid_utf8(p.native())) return std::unexpected(nlohmann::ordered_json(kInvalidUtf8));
  return nlohmann::ordered_json(p.native());
}

Reply app_info(const Call&) {
  auto dir = logging::app_data_dir();
  if (!dir) return std::unexpected(err(dir.error()));
  auto data_dir = path_reply(*dir);
  if (!data_dir) return data_dir;
  return nlohmann::ordered_json{{"name", "Nimbra"}, {"version", NIMBRA_VERSION}, {"data_dir", std::move(*data_dir)}};
}

Reply get_last_vault(const Call&) {
  auto settings = app_settings::load();
  if (!settings.last_vault) return nlohmann::ordered_json(nullptr);
  return path_reply(*settings.last_vault);
}

Reply open_external_url(const Call& c) {
  auto url = c.args.get<std::string>("url");
  // Only web links leave the program; the prefixes are matched exactly, so
  // "HTTP://", "file:", "mailto:" and the like are refused.
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(nlohmann::ordered_json("only http(s) urls are allowed"));
  if (auto st = c.app.open_url(url); !st)
    return std::unexpected(nlohmann::ordered_json(fmt::format("open url failed: {}", st.error().message())));
  return nlohmann::ordered_json(nullptr);
}

Reply take_pending_open_files(const Call& c) {
  auto paths = c.state.take_pending_open();
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : paths) out.push_back(nb_core::unicode::lossy_utf8(p.native()));
  return out;
}

Reply take_pending_vault(const Call& c) {
  auto folder = c.state.take_pending_vault();
  if (!folder) return nlohmann::ordered_json(nullptr);
  return path_reply(*folder);
}

}  // namespace

void register_shell_commands(Table& t) {
  t.add("app_info", app_info, Mode::Inline);
  t.add("get_last_vault", get_last_vault, Mode::Inline);
  t.add("open_external_url", open_external_url, Mode::Inline);
  t.add("take_pending_open_files", take_pending_open_files, Mode::Inline);
  t.add("take_pending_vault", take_pending_vault, Mode::Inline);
}

}  // namespace nimbra::commands
