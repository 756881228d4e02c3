/*
 * Stores, looks up and deletes keys in the desktop's secret service through libsecret, under a
 * pair of service and account. The calls are synchronous and block until the service has answered.
 * Each one builds an attribute table for the pair and passes it with the shared schema, and a GLib
 * error becomes a text that begins with the operation that failed.
 */
#include "providers/keychain.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "nb_core/unicode.hpp"

namespace nimbra::ki::keychain {
namespace {

// Matching ignores the schema's name, so an item with the same two attributes is found even if it
// was stored under another name. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      kService,
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// The (service, account) attributes of an item.
struct Attributes {
  // The table stores bare pointers and frees none of them, so the strings live as members beside
  // it. Copying them also supplies the terminating zero that a `string_view` need not have.
  Attributes(std::string_view service, std::string_view account) : service_(service), account_(account) {
    table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;

 private:
  std::string service_;
  std::string account_;
};

// The keyring layer's description of a failure: one the service reported, or
// no service to talk to at all.
std::string describe(GError* error) {
  // Takes over `error`: the message is copied before the error is freed, and the caller must not
  // use it afterwards. A null error is allowed and reads "unknown error".
  std::string text = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR);
  g_clear_error(&error);
  return fmt::format(
      "{}{}", unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ", text);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> get(std::string_view account) { return get(kService, account); }

std::expected<void, std::string> store(std::string_view account, std::string_view key) {
  return store(kService, account, key);
}

std::expected<std::optional<std::string>, std::string> get(std::string_view service, std::string_view account) {
  Attributes attrs(service, account);
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_sync(nullptr, schema(), attrs.table, nullptr, &error);
  // The error comes first because a null value alone means that there is no such item, which is
  // reported as an empty optional and not as a failure.
  if (error) return std::unexpected("keychain get: " + describe(error));
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built from the length, so a zero byte inside the secret does not shorten it. The bytes belong
  // to `value`, hence the copy before the release.
  std::string key(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!nb_core::unicode::valid_utf8(key)) return std::unexpected("keychain get: Data is not UTF-8 encoded");
  return key;
}

// An item that already has the same attributes is updated, so storing again replaces the key. The
// account name appears in the label that keyring programs show.
std::expected<void, std::string> store(std::string_view service, std::string_view account, std::string_view key) {
  Attributes attrs(service, account);
  SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
  std::string label = fmt::format("Nimbra API key ({})", account);
  GError* error = nullptr;
  gboolean ok = secret_service_store_sync(nullptr, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value, nullptr, &error);
  secret_value_unref(value);
  if (!ok || error) return std::unexpected("keychain store: " + describe(error));
  return {};
}

std::expected<void, std::string> remove(std::string_view account) {
  Attributes attrs(kService, account);
  GError* error = nullptr;
  // The returned flag is ignored: it is also false when nothing matched, and removing a key that
  // does not exist counts as success.
  secret_service_clear_sync(nullptr, schema(), attrs.table, nullptr, &error);
  if (error) return std::unexpected("keychain delete: " + describe(error));
  return {};
}

}  // namespace nimbra::ki::keychain
