#pragma once
// The page's files, carried inside the program. The table is generated at build
// time from the built page (frontend/scripts/embed-assets.mjs); each file is
// stored brotli-compressed and decompressed when it is served.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbra::shell {

struct EmbeddedAsset {
  std::string_view path;          // URL path, "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view compressed;    // brotli stream
  size_t size;                    // bytes after decompression
};

// The generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The content-security policy sent with every page response.
std::string_view content_security_policy();

// The asset stored under a URL path; "/" stands for "/index.html".
const EmbeddedAsset* find_asset(std::string_view path);

// The decompressed bytes of an asset, nothing when its stream is corrupt.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace nimbra::shell
