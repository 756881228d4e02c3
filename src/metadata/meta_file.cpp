/*
 * Reads and replaces small JSON files in one folder of the vault, with the strict checks their
 * parsers share. read_text and save both reach the disk through a VaultDir opened on the root.
 * read_text reports every failure as nothing, which load turns into defaults, so a record handed
 * to save may not reflect what the file holds. That is why save reads the old bytes again before
 * it writes.
 */
#include "metadata/meta_file.hpp"

#include <cerrno>
#include <limits>

#include "metadata/broken_copy.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::meta_file {

std::filesystem::path path_in(const std::filesystem::path& root, const File& file) { return root / kDir / file.name; }

nb_core::Result<Document> parse_object(std::string_view text) {
  // nlohmann skips a byte-order mark; our files never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return nb_core::fail("unexpected byte-order mark at the start");
  Document doc;
  // Repeated keys are collected, not refused: each caller decides which of them matter.
  auto value = nb_core::strict_json::parse_strict(text, {.repeats = &doc.duplicates});
  if (!value) return nb_core::fail(std::move(value.error()));
  doc.value = std::move(*value);
  if (!doc.value.is_object()) return nb_core::fail("expected a JSON object, found {}", doc.value.type_name());
  return doc;
}

std::optional<uint64_t> as_u64(const nlohmann::ordered_json& v) {
  // Unsigned comes first because is_number_integer also holds for unsigned values, and reading one
  // above 2^63-1 as int64_t would make it negative.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<uint32_t> as_u32(const nlohmann::ordered_json& v) {
  auto n = as_u64(v);
  // 4294967296 gives nothing here; the cast alone would wrap it to 0.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::string pretty(const nlohmann::ordered_json& v) {
  // With the replace handler, invalid UTF-8 is written as U+FFFD; the default handler would throw.
  return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> read_text(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return std::nullopt;
  auto bytes = vault->read_file(path);
  if (!bytes || !nb_core::unicode::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

void warn_malformed(const File& file, const std::filesystem::path& path, const std::string& error) {
  nb_core::log::get(file.log_target)
      ->warn("{} malformed — falling back to empty defaults path={} error={}", file.name, path.string(), error);
}

nb_core::Status save(const std::filesystem::path& root, const File& file, std::string_view text,
                     const std::function<bool(std::string_view)>& usable) {
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail(vault.error().message());
  auto path = path_in(root, file);
  auto old = vault->read_file(path);
  if (!old) {
    // Returned before the lstat test, so a path leading out of the root is not mistaken for a
    // missing file. When lstat finds nothing either, the file is new and gets written below.
    if (old.error().os_error() == EXDEV) return nb_core::fail(old.error().message());
    // A file that is there but cannot be read would be lost by replacing it.
    if (vault->lstat(path))
      return nb_core::fail("{} cannot be read, so it is not replaced: {}", path.string(), old.error().message());
  } else if (!old->empty()) {
    // `usable` sees only valid UTF-8. An empty file skips this check, as it holds nothing to keep.
    if (!nb_core::unicode::valid_utf8(*old) || !usable(*old)) {
      auto copy = broken_copy::keep(*vault, path, *old);
      if (!copy) return nb_core::fail(std::move(copy.error()));
      nb_core::log::get(file.log_target)
          ->warn("{} unusable — kept a copy before replacing it path={} copy={}", file.name, path.string(),
                 copy->string());
    }
  }
  return vault->write_atomic(path, text, {.tmp_name = path.filename().native() + ".tmp"});
}

}  // namespace nimbra::meta_file
