/*
 * Finds a page file by URL path with a binary search in the generated table and unpacks its brotli
 * stream into memory.
 */
#include "shell/embedded_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace nimbra::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  auto table = embedded_assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // The search stops at the next greater path when `path` is missing, hence the test for equality.
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                                    &decoded, reinterpret_cast<uint8_t*>(out.data()));
  // A stream that yields fewer bytes than recorded is refused too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

}  // namespace nimbra::shell
