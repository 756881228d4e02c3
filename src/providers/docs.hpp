#pragma once
// The plain text of a document the user attaches to a chat message, chosen
// by the file's extension: text formats read directly, PDF through the
// on-device bridge, word-processor, RTF and web formats converted by pandoc
// (with --sandbox, so a document cannot make it read other files) or, for
// .doc, antiword. Everything else is refused with a message that points to
// the image attachment. The text is trimmed and cut to 40,000 characters.
//
// The file is opened once and every road reads that open file: a folder, a
// pipe or a device is refused before any road, and so is a file over 100 MiB.
// Converters run from PATH by argument vector, never through a shell, their
// standard input /dev/null, for at most 60 s and 64 MiB of output.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "nb_core/vault_dir.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::ki::docs {

inline constexpr size_t kMaxChars = 40000;
inline constexpr unsigned long long kMaxFileBytes = 100ull << 20;

struct DocumentText {
  std::string name;  // the file's name
  std::string text;  // trimmed, at most kMaxChars characters
  bool truncated = false;
};

// {"name", "text", "truncated"}, in this order.
nlohmann::ordered_json to_json(const DocumentText& doc);

struct Limits {
  std::chrono::milliseconds converter_time{60'000};
  size_t converter_output = 64u << 20;
};

// The text of the document at `path`. A file whose real path lies in
// `vault` (when given) is read through it. Errors are `Parse` or
// `Unavailable` with the German messages the page shows.
std::expected<DocumentText, KiError> extract(const std::filesystem::path& path, const nb_core::VaultDir* vault,
                                             const Limits& limits = {});

// The text of the PDF at `path` through the bridge; its error is `Parse`.
std::expected<std::string, KiError> pdf_text(const std::filesystem::path& path);

}  // namespace nimbra::ki::docs
