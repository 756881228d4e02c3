/*
 * Gathers the update endpoint and public key and accepts them only together. `load_config` picks
 * the raw strings, `make_config` validates them and parses the key, and `url_allowed` is the
 * address rule, which `get` applies to its URLs too.
 */
#include "updater/update_config.hpp"

#include <curl/curl.h>

#include <cstdlib>

#ifndef NIMBRA_UPDATE_ENDPOINT
#define NIMBRA_UPDATE_ENDPOINT ""
#endif
#ifndef NIMBRA_UPDATE_PUBKEY
#define NIMBRA_UPDATE_PUBKEY ""
#endif

namespace nimbra::updater {

bool url_allowed(const std::string& url) {
  CURLU* u = curl_url();
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "", h = host ? host : "";
    // The host is compared whole and without its port, so http to localhost passes on any port; an
    // IPv6 host keeps its brackets.
    ok = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]"));
    // curl allocated both strings; `s` and `h` are copies.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

nb_core::Result<UpdateConfig> make_config(const std::string& endpoint, const std::string& pubkey) {
  if (endpoint.empty() || pubkey.empty()) return nb_core::fail(kNotConfigured);
  if (!url_allowed(endpoint) || !endpoint.ends_with("/nimbra/latest.json"))
    return nb_core::fail("the update endpoint must be an https address ending in /nimbra/latest.json");
  // 152 characters are 38 groups of four, at most 114 decoded bytes.
  if (pubkey.size() != 152) return nb_core::fail("the update public key must be 152 characters of Base64");
  auto key = minisign::parse_public_key_file_base64(pubkey);
  if (!key) return nb_core::fail(key.error());
  return UpdateConfig{endpoint, *key};
}

nb_core::Result<UpdateConfig> load_config() {
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty still overrides the built-in value.
    return std::string(v ? v : fallback);
  };
  return make_config(env("NIMBRA_UPDATE_ENDPOINT", NIMBRA_UPDATE_ENDPOINT),
                     env("NIMBRA_UPDATE_PUBKEY", NIMBRA_UPDATE_PUBKEY));
}

}  // namespace nimbra::updater
