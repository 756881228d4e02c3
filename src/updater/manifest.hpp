#pragma once
// The static release manifest of the update endpoint:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}, …}}
// where `signature` is the Base64 text of the package's minisign signature file.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nimbra::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  // This machine's entry, if the manifest has one.
  std::optional<PlatformEntry> entry;
  nlohmann::ordered_json raw;
};

// This machine's key in `platforms` ("linux-x86_64", "linux-aarch64").
std::string_view platform_key();

// Parses the manifest text, picking the entry of `platform`.
nb_core::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform);

// Negative, zero or positive as version `a` is older than, equal to or newer
// than `b`: numeric dot-separated parts, a pre-release ("1.2.0-beta.1") below
// its release. Fails on a version that is not of that form.
nb_core::Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace nimbra::updater
