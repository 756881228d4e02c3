#include "updater/transfer.hpp"

#include <curl/curl.h>

#include <memory>

#include "updater/update_config.hpp"

namespace nimbra::updater {
namespace {

struct Run {
  const Sink* sink;
  const OnLength* on_length;
  CURL* curl;
  uint64_t max_bytes;
  uint64_t received = 0;
  bool length_told = false;
  std::string why;
};

size_t on_data(char* data, size_t, size_t n, void* p) {
  auto* r = static_cast<Run*>(p);
  if (!r->length_told) {
    r->length_told = true;
    curl_off_t length = -1;
    curl_easy_getinfo(r->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<uint64_t>(length) > r->max_bytes) {
      r->why = "the download is larger than allowed";
      return 0;
    }
    if (*r->on_length) (*r->on_length)(length > 0 ? static_cast<uint64_t>(length) : 0);
  }
  r->received += n;
  if (r->received > r->max_bytes) {
    r->why = "the download is larger than allowed";
    return 0;
  }
  if (!(*r->sink)(data, n)) {
    if (r->why.empty()) r->why = "the download was stopped";
    return 0;
  }
  return n;
}

}  // namespace

nb_core::Status get(const std::string& url, const Headers& headers, const TransferLimits& limits, const Sink& sink,
                    const OnLength& on_length) {
  if (!url_allowed(url)) return nb_core::fail("refusing to fetch {}: only https is allowed", url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return nb_core::fail("the HTTP client failed to start");
  CURL* c = curl.get();
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);

  Run run{&sink, &on_length, c, limits.max_bytes};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Nimbra/" NIMBRA_VERSION);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &run);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && run.received != static_cast<uint64_t>(length))
      return nb_core::fail("fetching {}: the download ended early", url);
    return {};
  }
  if (!run.why.empty()) return nb_core::fail("fetching {}: {}", url, run.why);
  if (rc == CURLE_FILESIZE_EXCEEDED) return nb_core::fail("fetching {}: the download is larger than allowed", url);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS)
    return nb_core::fail("fetching {}: refused redirect: {}", url, error[0] ? error : curl_easy_strerror(rc));
  return nb_core::fail("fetching {}: {}", url, error[0] ? error : curl_easy_strerror(rc));
}

}  // namespace nimbra::updater
