/*
 * Reads the release manifest into a `Manifest` and orders version texts. `parse_version` serves
 * both jobs: it decides whether the manifest's version is acceptable and supplies the parts that
 * `compare_versions` compares. A platform without an entry is a normal result, whereas a malformed
 * entry fails the whole parse.
 */
#include "updater/manifest.hpp"

#include <charconv>
#include <vector>

#include "nb_core/strict_json.hpp"

namespace nimbra::updater {
namespace {

struct Version {
  std::vector<unsigned long> parts;
  std::string pre;  // empty for a release
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  // The first '-' separates the pre-release: "v1.2.0-beta.1" gives the parts 1, 2, 0 and the text
  // "beta.1". A '-' with nothing after it is refused.
  auto dash = text.find('-');
  auto core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
  }
  while (true) {
    auto dot = core.find('.');
    auto part = core.substr(0, dot);
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The digits must fill the whole part, so signs, blanks, suffixes such as "0+5" and numbers
    // too large for the type are refused. After a trailing '.' the next round meets an empty part
    // and fails here.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return v;
}

}  // namespace

std::string_view platform_key() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

nb_core::Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va) return nb_core::fail("not a version: {}", a);
  if (!vb) return nb_core::fail("not a version: {}", b);
  for (size_t i = 0; i < std::max(va->parts.size(), vb->parts.size()); ++i) {
    // Missing parts count as 0, which makes "1.2" equal to "1.2.0".
    unsigned long x = i < va->parts.size() ? va->parts[i] : 0;
    unsigned long y = i < vb->parts.size() ? vb->parts[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->pre == vb->pre) return 0;
  if (va->pre.empty()) return 1;
  if (vb->pre.empty()) return -1;
  // Two pre-releases of the same number are ordered as plain text, so "alpha" comes before "beta".
  return va->pre < vb->pre ? -1 : 1;
}

nb_core::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  auto parsed = nb_core::strict_json::parse_strict(text, {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return nb_core::fail("the release manifest is not JSON");
  auto& raw = *parsed;
  Manifest m;
  // Gives nothing both for a missing key and for a value that is not a string; the caller decides
  // whether that is an error. Notes fall back to an empty text, but the version is required.
  auto text_of = [&](const nlohmann::ordered_json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_of(raw, "version");
  if (!version || !parse_version(*version)) return nb_core::fail("the release manifest has no valid version");
  m.version = *version;
  m.notes = text_of(raw, "notes").value_or("");
  m.pub_date = text_of(raw, "pub_date");
  auto platforms = raw.find("platforms");
  if (platforms == raw.end() || !platforms->is_object()) return nb_core::fail("the release manifest has no platforms");
  if (auto it = platforms->find(std::string(platform)); it != platforms->end()) {
    if (!it->is_object()) return nb_core::fail("the release manifest's entry for {} is malformed", platform);
    auto url = text_of(*it, "url");
    auto sig = text_of(*it, "signature");
    if (!url || !sig) return nb_core::fail("the release manifest's entry for {} is malformed", platform);
    m.entry = PlatformEntry{*url, *sig};
  }
  // `raw` refers to the parsed document, so it is moved out last, after the lookups; the other
  // fields hold their own copies.
  m.raw = std::move(raw);
  return m;
}

}  // namespace nimbra::updater
