// Reading and saving notes from the page: the arguments are read here, the
// work is vault_ops/note_save.

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "vault_ops/note_save.hpp"
#include "vault_ops/version_backup.hpp"

namespace nimbra::vault_ops {

void to_json(nlohmann::ordered_json& j, const SaveResult& r) {
  j = nlohmann::ordered_json{{"path", r.path}, {"bytesWritten", r.bytes_written}, {"contentHash", r.content_hash}};
  if (r.stale) {
    j["stale"] = nlohmann::ordered_json{{"externalContent", r.stale->external_content},
                                        {"externalHash", r.stale->external_hash}};
    if (r.stale->missing) j["stale"]["missing"] = true;
    if (r.stale->by_sync) j["stale"]["bySync"] = true;
  }
}

}  // namespace nimbra::vault_ops

namespace nimbra::commands {
namespace {

// The expected hash: absent or null is no check; anything but a non-negative
// integer that fits 64 bits is refused like any other argument of the wrong type.
std::optional<uint64_t> expected_hash_arg(const Args& args) {
  auto v = args.opt<nlohmann::ordered_json>("expectedHash");
  if (!v) return std::nullopt;
  const bool whole = v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0);
  if (!whole) throw ArgError("expectedHash", fmt::format("invalid value: {}, expected u64", describe_value(*v)));
  return v->get<uint64_t>();
}

}  // namespace

void register_note_io_commands(Table& t) {
  t.add("read_file_content", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto r = vault_ops::read_note(c.state, path, true);
    if (!r) return std::unexpected(err(r.error()));
    return nlohmann::ordered_json(std::move(r->content));
  });
  t.add("read_file_with_hash", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto r = vault_ops::read_note(c.state, path, true);
    if (!r) return std::unexpected(err(r.error()));
    return nlohmann::ordered_json{{"content", std::move(r->content)}, {"contentHash", r->hash}};
  });
  t.add("read_file_content_peek", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto r = vault_ops::read_note(c.state, path, false);
    if (!r) return std::unexpected(err(r.error()));
    return nlohmann::ordered_json{{"content", std::move(r->content)}, {"contentHash", r->hash}};
  });
  t.add("write_file_content", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto content = c.args.get<std::string>("content");
    auto expected = expected_hash_arg(c.args);
    const bool must_exist = c.args.opt<bool>("mustExist").value_or(false);
    return to_reply(vault_ops::write_note(c.app, c.state, path, content, expected, must_exist));
  });
  // A version of a note kept among the vault's backups before the conflict
  // dialog's choice overwrites it: {path, content, reason} → the copy's
  // vault-relative path.
  t.add("keep_note_version", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto content = c.args.get<std::string>("content");
    auto reason = c.args.get<std::string>("reason");
    return to_reply(c.state.with_vault([&](OpenVault& v) -> nb_core::Result<nlohmann::ordered_json> {
      auto kept = vault_ops::keep_version(v.dir, path, content, reason);
      if (!kept) return std::unexpected(std::move(kept.error()));
      return nlohmann::ordered_json(std::move(*kept));
    }));
  });
}

}  // namespace nimbra::commands
