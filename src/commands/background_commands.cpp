// The board background commands: the photo library's search and download,
// the import of an image from disk, removal, the credits, and the user's own
// access key for the library.

#include <chrono>
#include <filesystem>

#include "backgrounds/background_store.hpp"
#include "backgrounds/unsplash.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "nb_core/log.hpp"
#include "providers/keychain.hpp"

namespace nimbra::commands {
namespace {

namespace bg = backgrounds;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The access key's keyring item: a service of its own, beside the assistant's.
constexpr const char* kKeyService = "com.harrowfen.nimbra.unsplash";
// Reading and storing both use this service and account pair; changing either makes an already
// stored key impossible to find.
constexpr const char* kKeyAccount = "access-key";
// The refusal text of `unsplash_store_key` states this limit as well, so keep the two equal.
constexpr size_t kMaxKeyChars = 256;

auto logger() { return nb_core::log::get("nimbra::unsplash"); }

// The client settings with the user's stored key (empty when none is stored
// or the keyring cannot be read; the search then answers "not configured").
unsplash::ClientSettings client_settings() {
  unsplash::ClientSettings s{unsplash::configured_origins(), {}};
  // The result has two layers: an error means the keyring could not be read and is logged, while a
  // success holding nothing means no key is stored and leaves `access_key` empty without a
  // message.
  auto key = ki::keychain::get(kKeyService, kKeyAccount);
  if (!key) logger()->warn("reading the photo library key failed: {}", key.error());
  else if (*key) s.access_key = **key;
  return s;
}

// A key as the service issues them: letters, digits, '-' and '_'.
bool plausible_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyChars) return false;
  for (char c : key) {
    // Plain ASCII ranges, so the answer does not depend on the locale and blanks or line breaks
    // inside a key are refused.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Reply refusal(const unsplash::UnsplashError& e) { return std::unexpected(unsplash::payload(e)); }

Json meta_reply(const std::optional<bg::BackgroundMeta>& meta) {
  // A board without metadata answers null, which the page can tell apart from a failed read.
  if (!meta) return nullptr;
  return bg::to_json(*meta);
}

}  // namespace

void register_background_commands(Table& t) {
  t.add("unsplash_search", [](const Call& c) -> Reply {
    const auto query = c.args.get<std::string>("query");
    const uint32_t page = u32_arg(c.args, "page");
    // The settings are built anew on each call, so a key stored by `unsplash_store_key` counts
    // from the next search without a restart.
    auto found = unsplash::search(client_settings(), query, page, unsplash::kResultsPerPage);
    if (!found) return refusal(found.error());
    Json out = Json::array();
    for (const auto& img : *found) out.push_back(unsplash::to_json(img));
    return out;
  });

  t.add("unsplash_download", [](const Call& c) -> Reply {
    // The page sends the whole photo record back, and it passes the same strict reading as a
    // search reply. A bad field becomes an ArgError for "image", naming the field in its reason.
    auto image = unsplash::image_from_json(c.args.get<Json>("image"));
    if (!image) throw ArgError("image", image.error());
    const auto board_text = c.args.get<std::string>("board");
    // Parsed before anything is fetched, so an unknown board costs no request.
    auto board = bg::parse_board(board_text);
    if (!board) return std::unexpected(unsplash::payload_of_message(board.error().message()));
    // Read once, so the image request and the download report below use the same key and origins.
    const auto settings = client_settings();
    if (settings.access_key.empty()) return refusal({unsplash::UnsplashError::Kind::NotConfigured});
    auto bytes = unsplash::download_bytes(settings, image->urls.regular);
    if (!bytes) return refusal(bytes.error());
    // Reached only once the image bytes have arrived. No result is looked at, so the reply depends
    // on the download and the save alone.
    unsplash::trigger_download_endpoint(settings, image->links.download_location);
    const auto meta = bg::for_unsplash(*image, std::chrono::system_clock::now());
    // The network work is finished before the vault is entered; only the save runs inside.
    auto saved = c.state.with_vault([&](OpenVault& v) { return bg::save_download(v, *board, *bytes, meta); });
    if (!saved) return std::unexpected(unsplash::payload_of_message(saved.error().message()));
    return Json(*saved);
  });

  t.add("import_background", [](const Call& c) -> Reply {
    const auto source = c.args.get<std::string>("sourcePath");
    const auto board_text = c.args.get<std::string>("board");
    const auto ext = c.args.get<std::string>("ext");
    return to_reply(c.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::string> {
      if (auto ok = bg::check_extension(ext); !ok) return nb_core::fail(std::move(ok.error()));
      auto board = bg::parse_board(board_text);
      if (!board) return nb_core::fail(std::move(board.error()));
      // The path is looked up exactly as sent, with no normalising here, so another spelling of a
      // chosen file does not match. A relative path is refused before the lookup.
      if (!fs::path(source).is_absolute() || !c.state.handed_over().contains(source))
        return nb_core::fail("path was not chosen by the user: {}", source);
      return bg::import_background(v, source, *board, ext);
    }));
  });

  t.add("clear_background", [](const Call& c) -> Reply {
    const auto board_text = c.args.get<std::string>("board");
    return to_reply(c.state.with_vault([&](OpenVault& v) -> nb_core::Status {
      auto board = bg::parse_board(board_text);
      if (!board) return nb_core::fail(std::move(board.error()));
      return bg::clear_background(v, *board);
    }));
  });

  t.add("read_background_meta", [](const Call& c) -> Reply {
    const auto board_text = c.args.get<std::string>("board");
    return to_reply(c.state.with_vault([&](OpenVault& v) -> nb_core::Result<Json> {
      auto board = bg::parse_board(board_text);
      if (!board) return nb_core::fail(std::move(board.error()));
      auto meta = bg::read_background_meta(v, *board);
      // A failed read is an error, while a successful read without metadata goes on to
      // `meta_reply` and becomes null.
      if (!meta) return nb_core::fail(std::move(meta.error()));
      return meta_reply(*meta);
    }));
  });

  // The user's own access key, kept in the keyring only; surrounding blanks
  // of a pasted key are dropped.
  t.add("unsplash_store_key", [](const Call& c) -> Reply {
    auto key = c.args.get<std::string>("key");
    const auto first = key.find_first_not_of(" \t\r\n");
    // For " ab\n" `first` is 1 and the last kept position 2, so two characters remain. An
    // all-blank key has no `first`, and `substr` would throw on that position; it becomes empty
    // instead and `plausible_key` refuses it.
    key = first == std::string::npos ? std::string() : key.substr(first, key.find_last_not_of(" \t\r\n") - first + 1);
    // Checked before the keyring is touched, so a refused key leaves an earlier one in place.
    if (!plausible_key(key))
      return std::unexpected(Json("the access key must be 1 to 256 letters, digits, '-' or '_'"));
    if (auto stored = ki::keychain::store(kKeyService, kKeyAccount, key); !stored)
      return std::unexpected(Json(stored.error()));
    // Success answers null; the key is not sent back to the page.
    return nullptr;
  });
}

}  // namespace nimbra::commands
