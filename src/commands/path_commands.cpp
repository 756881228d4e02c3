// resolve_vault_path: whether an absolute path (a file opened from the desktop,
// say) lies in the open vault, and its vault-relative form.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_vault/path_norm.hpp"

namespace nimbra::commands {
namespace {

// The canonical form (links, "." and ".." resolved), or the path unchanged
// when the file system cannot resolve it.
std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? p : c;
}

nlohmann::ordered_json outside() { return {{"inside", false}, {"rel", nullptr}}; }

// True when a vault-relative form climbs out with a ".." component. A path
// that does not exist cannot be canonicalised and keeps its ".." pieces, so
// "<root>/missing/../../elsewhere" would otherwise pass as lying in the vault.
bool climbs_out(std::string_view rel) {
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

void register_path_commands(Table& t) {
  t.add("resolve_vault_path", [](const Call& c) -> Reply {
    const auto path = c.args.get<std::string>("path");
    // The OS reads a path only up to a NUL byte, so such a text would resolve
    // to a different file than the one it names.
    if (path.find('\0') != std::string::npos) return outside();
    const auto root = c.state.vault_root();
    if (!root) return outside();
    auto rel = nb_vault::path_norm::rel_unix_nfc(canonical_or_same(*root), canonical_or_same(path));
    if (!rel || climbs_out(*rel)) return outside();
    return nlohmann::ordered_json{{"inside", true}, {"rel", std::move(*rel)}};
  });
}

}  // namespace nimbra::commands
