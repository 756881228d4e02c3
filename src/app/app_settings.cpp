/*
 * Turns the settings record into JSON text and back, and moves that text to and from its file.
 * Loading goes from settings_path through the file's bytes to parse and answers a failure on the
 * way with default settings; saving goes through serialise to an atomic write and hands its errors
 * to the caller. Nothing is cached between calls: record_opened_vault reads the file, changes the
 * one field and writes it back.
 */
#include "app/app_settings.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logging.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "settings/vault_init_io.hpp"

namespace nimbra::app_settings {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kFileName = "app-settings.json";
constexpr const char* kLastVault = "last_vault";
constexpr const char* kInvalidUtf8 = "path contains invalid UTF-8 characters";

auto logger() { return nb_core::log::get("nimbra::app_settings"); }

}  // namespace

nb_core::Result<std::filesystem::path> settings_path() {
  auto dir = logging::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kFileName;
}

nb_core::Result<AppSettings> parse(std::string_view text) {
  // A record whose keys repeat is ambiguous, so repeats at the top level
  // are refused.
  std::vector<nb_core::strict_json::KeyPath> repeats;
  auto parsed = nb_core::strict_json::parse_strict(text, {.repeats = &repeats});
  if (!parsed) return nb_core::fail(std::move(parsed.error()));
  // A path of one key is a repeat at the top level; one inside the value of an ignored key has a
  // longer path and is let through.
  for (const auto& at : repeats)
    if (at.size() == 1) return nb_core::fail("duplicate field `{}`", at.front());
  const json& doc = *parsed;
  if (!doc.is_object()) return nb_core::fail("invalid type: {}, expected struct AppSettings", doc.type_name());

  AppSettings out;
  // A missing key and an explicit null both leave `last_vault` empty.
  if (auto it = doc.find(kLastVault); it != doc.end()) {
    if (it->is_string()) {
      out.last_vault = std::filesystem::path(it->get<std::string>());
    } else if (!it->is_null()) {
      return nb_core::fail("invalid type: {}, expected a string or null for `{}`", it->type_name(), kLastVault);
    }
  }
  return out;
}

nb_core::Result<std::string> serialise(const AppSettings& settings) {
  json doc = json::object();
  if (settings.last_vault) {
    const std::string& text = settings.last_vault->native();
    // A Linux path may hold any bytes, but JSON text must be UTF-8, and dump() throws on a string
    // that is not; checking first makes it an ordinary error.
    if (!nb_core::unicode::valid_utf8(text)) return nb_core::fail(kInvalidUtf8);
    doc[kLastVault] = text;
  } else {
    // Written as null, not left out, which parse reads back as no vault.
    doc[kLastVault] = nullptr;
  }
  return doc.dump(2);
}

AppSettings load() {
  auto path = settings_path();
  if (!path) {
    logger()->warn("no app-data dir; using default settings error={}", path.error().message());
    return {};
  }
  auto text = nb_core::fs::read_file(*path);
  if (!text) {
    std::error_code ec;
    // Asked only after the read failed, to tell a first start, which stays silent, from a real
    // read error. The `ec` overload keeps status() from throwing.
    if (std::filesystem::status(*path, ec).type() == std::filesystem::file_type::not_found) return {};
    logger()->warn("cannot read app-settings.json; using defaults error={}", text.error().message());
    return {};
  }
  if (!nb_core::unicode::valid_utf8(*text)) {
    logger()->warn("cannot read app-settings.json; using defaults error={}", "stream did not contain valid UTF-8");
    return {};
  }
  auto parsed = parse(*text);
  if (!parsed) {
    logger()->warn("corrupt app-settings.json; using defaults error={}", parsed.error().message());
    return {};
  }
  return *parsed;
}

nb_core::Status save(const AppSettings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  auto bytes = serialise(settings);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto st = vault_init::write_settings_json_atomic(*path, *bytes); !st) return st;
  // The file names a folder of the user's; it is the program's own, like the log.
  if (auto st = nb_core::fs::make_private(*path); !st) return st;
  logger()->debug("app-settings saved path={}", path->string());
  return {};
}

nb_core::Status record_opened_vault(const std::filesystem::path& root) {
  // An unreadable or corrupt file loads as defaults, so this save replaces it with a fresh record.
  auto settings = load();
  settings.last_vault = root;
  return save(settings);
}

}  // namespace nimbra::app_settings
