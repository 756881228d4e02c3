#pragma once
// The loader and atomic saver shared by the vault's small metadata files
// (.nimbra/task_order.json, context_metadata.json, area_metadata.json), and the
// strict JSON reading they need: exactly one object, no byte-order mark, and a
// record of every key that one object holds twice (nlohmann keeps the last one
// silently, while some of our keys must not repeat).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nimbra::meta_file {

// The folder of the metadata files at the vault root. Fixed: the layout's
// meta_dir setting does not move these files.
inline constexpr std::string_view kDir = ".nimbra";

// One metadata file: its name inside kDir and the log target of its module.
struct File {
  std::string_view name;
  std::string_view log_target;
};

std::filesystem::path path_in(const std::filesystem::path& root, const File& file);

// A parsed JSON text and the keys that appeared twice in one object, each as
// the path of object keys from the top (an array element standing as its index).
struct Document {
  nlohmann::ordered_json value;
  std::vector<std::vector<std::string>> duplicates;
};

// Parses `text` as one JSON object with only JSON blanks around it. A leading
// byte-order mark, other top-level values and trailing text are errors; the
// error message is the parser's, without nlohmann's bracketed prefix.
nb_core::Result<Document> parse_object(std::string_view text);

// An integer JSON value from 0 to 2^32-1; nothing for any other value
// (negative, fractional, written with an exponent, a string).
std::optional<uint32_t> as_u32(const nlohmann::ordered_json& v);
// The same for 0 to 2^64-1.
std::optional<uint64_t> as_u64(const nlohmann::ordered_json& v);

// Pretty JSON as the metadata files are written: two blanks per level, no line
// feed at the end, UTF-8 passed through (only '"', '\' and controls escaped).
std::string pretty(const nlohmann::ordered_json& v);

// Reads a metadata file. Missing or unreadable (not UTF-8 included): the
// defaults, silently. Not parseable by `parse`: a warning
// "<name> malformed — falling back to empty defaults" and the defaults.
template <class T, class Parse>
T load(const std::filesystem::path& root, const File& file, Parse&& parse);

// Writes `text` to the file through "<name>.tmp" (created or truncated) and a
// rename, creating the folder when missing. When the file on disk holds bytes
// that `usable` refuses (or that are not UTF-8), they are first copied aside
// (`broken_copy::keep`) with a warning, so a change made on top of the defaults never
// destroys what the user had; if that copy fails, nothing is written and its
// error is returned. A file that is there but cannot be read is never replaced:
// the error names it. Errors are the operating system's messages. Every access
// stays beneath `root`: a meta folder or file that leads out of it is refused.
nb_core::Status save(const std::filesystem::path& root, const File& file, std::string_view text,
                     const std::function<bool(std::string_view)>& usable);

// -- implementation of load --
// The file's UTF-8 text, read beneath `root`; nothing on any failure.
std::optional<std::string> read_text(const std::filesystem::path& root, const std::filesystem::path& path);
void warn_malformed(const File& file, const std::filesystem::path& path, const std::string& error);

template <class T, class Parse>
T load(const std::filesystem::path& root, const File& file, Parse&& parse) {
  auto path = path_in(root, file);
  auto text = read_text(root, path);
  if (!text) return T{};
  nb_core::Result<T> parsed = parse(std::string_view(*text));
  if (!parsed) {
    warn_malformed(file, path, parsed.error().message());
    return T{};
  }
  return std::move(*parsed);
}

}  // namespace nimbra::meta_file
