/*
 * Turns a chosen document into trimmed plain text of limited length. extract picks a Format by
 * extension, and road_text opens the file and sends it down that format's road: read directly,
 * through the PDF bridge, or through antiword or pandoc as a child process. Size checks and
 * readers work on one open descriptor, so replacing the path in between does not change which file
 * is read. The first failure ends the run as a KiError whose text is meant for the page.
 */
#include "providers/docs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/outside_file.hpp"
#include "nb_core/child_process.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"
#include "nimbra_ki.h"
#include "providers/ondevice.hpp"

namespace nimbra::ki::docs {
namespace {

namespace stdfs = std::filesystem;
namespace child = nb_core::child_process;

constexpr const char* kNoText =
    "Kein Text im Dokument gefunden (gescanntes PDF ohne Textebene? Dann hilft ein Foto der Seite als Bild-Anhang).";
constexpr const char* kTooLarge = "Datei ist zu groß (mehr als 100 MB)";
constexpr const char* kNotConverted = "Dokument konnte nicht konvertiert werden: ";
// What of a converter's error output the message can use.
constexpr size_t kMaxErrorBytes = 64u << 10;

enum class Road { Text, Pdf, Pandoc, Antiword, Rtfd, Webarchive, Refused };

// pandoc_reader is the name given to pandoc's -f, empty for roads that do not use pandoc. The rtfd
// row has one because the TXT.rtf inside the folder is converted like any rtf file.
struct Format {
  std::string_view ext;
  Road road;
  std::string_view pandoc_reader = {};
};

// The size must match the number of rows. A larger one would leave blank rows at the end, with an
// empty ext and the first Road, Text, so a file without an extension would match and be read as
// text.
constexpr std::array<Format, 18> kFormats = {{
    {"md", Road::Text},
    {"markdown", Road::Text},
    {"txt", Road::Text},
    {"csv", Road::Text},
    {"tsv", Road::Text},
    {"log", Road::Text},
    {"xml", Road::Text},
    {"yml", Road::Text},
    {"yaml", Road::Text},
    {"json", Road::Text},
    {"pdf", Road::Pdf},
    {"doc", Road::Antiword},
    {"docx", Road::Pandoc, "docx"},
    {"odt", Road::Pandoc, "odt"},
    {"rtf", Road::Pandoc, "rtf"},
    {"htm", Road::Pandoc, "html"},
    {"html", Road::Pandoc, "html"},
    {"rtfd", Road::Rtfd, "rtf"},
}};

const Format* format_of(std::string_view ext) {
  for (const auto& f : kFormats)
    if (f.ext == ext) return &f;
  return nullptr;
}

// The part of the name after its last dot, in lower case; empty without a
// dot, for a name whose only dot is its first character, for a name ending
// in a dot and for one that is not UTF-8.
std::string extension_of(const std::string& name) {
  // "notes.tar.MD" gives "md", while ".md" and "notes." give nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!nb_core::unicode::valid_utf8(ext)) return {};
  return nb_core::unicode::to_lower(ext);
}

std::unexpected<KiError> parse_error(std::string m) { return std::unexpected(KiError::parse(std::move(m))); }
std::unexpected<KiError> unavailable(std::string m) { return std::unexpected(KiError::unavailable(std::move(m))); }

// What went wrong opening or reading the document, for the page.
std::unexpected<KiError> read_failure(const nb_core::Error& e) {
  // EFBIG gets the same words as the size checks below, so the user reads one message wherever the
  // limit is noticed.
  if (e.os_error() == EFBIG) return parse_error(kTooLarge);
  return unavailable(e.message());
}

// The document opened once; its size checked before anything is read.
std::expected<nb_core::Fd, KiError> open_document(const stdfs::path& path, const nb_core::VaultDir* vault) {
  auto fd = open_outside_regular(path, vault);
  if (!fd) return read_failure(fd.error());
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file that will be read. A
  // file of exactly kMaxFileBytes still passes.
  if (::fstat(fd->get(), &st) != 0) return unavailable(nb_core::os_message(errno));
  if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) return parse_error(kTooLarge);
  return std::move(*fd);
}

// The TXT.rtf inside an .rtfd folder, not followed when it is a link: only
// the folder itself was chosen.
std::expected<nb_core::Fd, KiError> open_rtfd_text(const stdfs::path& path, const nb_core::VaultDir* vault) {
  std::error_code ec;
  // Links in the chosen path are resolved first, so that the vault test judges the real place; a
  // folder inside the vault is then opened through the vault, any other directly.
  const auto real = stdfs::canonical(path, ec);
  if (ec) return unavailable(ec.message());
  auto dir = vault && vault->relative(real)
                 ? vault->open_file(real, O_RDONLY | O_DIRECTORY)
                 : nb_core::Result<nb_core::Fd>(nb_core::Fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir) return unavailable(dir.error().message());
  // The direct open reports failure as an empty Fd inside a successful Result, so both levels are
  // tested.
  if (!*dir) return unavailable(nb_core::os_message(errno));
  // Looked up from the open folder, so a renamed path cannot lead elsewhere. O_NONBLOCK keeps the
  // open from hanging if TXT.rtf is a pipe; the flag is cleared once the file has proved regular,
  // since a child would inherit it with the descriptor.
  nb_core::Fd file(::openat(dir->get(), "TXT.rtf", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!file) return unavailable(nb_core::os_message(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return unavailable(nb_core::os_message(errno));
  if (!S_ISREG(st.st_mode)) return unavailable("not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) return parse_error(kTooLarge);
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

// The path by which another reader reaches the open file `fd` (ours, or a
// child's descriptor 3): the very file that was checked.
std::string fd_path(std::string_view dir, int fd) { return fmt::format("{}/{}", dir, fd); }

// Runs `program` (found on PATH) with `args`, the document as descriptor 3.
std::expected<std::string, KiError> convert(std::string_view program, std::vector<std::string> args, int document,
                                            const Limits& limits) {
  auto found = child::find_on_path(program);
  if (!found) return unavailable(fmt::format("{}: {}", program, nb_core::os_message(ENOENT)));
  // The list holds the one descriptor the child receives, which becomes its number 3; the
  // arguments built with fd_path("/dev/fd", 3) depend on that.
  child::Command command{*found, std::move(args), std::nullopt, true, {document}};
  auto ran = child::run_capturing(command, limits.converter_time, limits.converter_output, kMaxErrorBytes);
  if (!ran) return unavailable(fmt::format("{}: {}", program, ran.error()));
  // Time and size are tested before the exit status, so a run that hit a limit is named for it
  // however the program ended.
  if (ran->timed_out) return parse_error(std::string(kNotConverted) + "Zeitüberschreitung");
  if (ran->too_much) return parse_error(std::string(kNotConverted) + "Ausgabe zu groß");
  if (!ran->exited_ok()) {
    const std::string err = nb_core::unicode::lossy_utf8(ran->err);
    return parse_error(std::string(kNotConverted) + std::string(nb_core::unicode::trim_white(err)));
  }
  // Stray invalid bytes in the output are replaced rather than failing the whole document.
  return nb_core::unicode::lossy_utf8(ran->out);
}

std::vector<std::string> pandoc_args(std::string_view reader) {
  // --sandbox limits pandoc to the files on its command line, so a document cannot pull in others;
  // the /dev/fd/3 argument must therefore be listed. --wrap=none keeps each paragraph on one line.
  return {"--sandbox", "-f", std::string(reader), "-t", "plain", "--wrap=none", fd_path("/dev/fd", 3)};
}

std::expected<std::string, KiError> road_text(const Format& format, const stdfs::path& path,
                                              const nb_core::VaultDir* vault, const Limits& limits) {
  // Answered before anything is opened, so even a missing web archive gets this message.
  if (format.road == Road::Webarchive)
    return parse_error(std::string(kNotConverted) + "Webarchive wird unter Linux nicht unterstützt");
  auto fd = format.road == Road::Rtfd ? open_rtfd_text(path, vault) : open_document(path, vault);
  if (!fd) return std::unexpected(std::move(fd.error()));
  switch (format.road) {
    case Road::Text: {
      // The limit applies again here because the file can grow after its size was checked.
      auto bytes = nb_core::read_limited(fd->get(), kMaxFileBytes);
      if (!bytes) return read_failure(bytes.error());
      if (!nb_core::unicode::valid_utf8(*bytes)) return unavailable("stream did not contain valid UTF-8");
      return std::move(*bytes);
    }
    case Road::Pdf:
      // The bridge takes a path, so it gets the /proc entry of the open descriptor; fd stays open
      // until the call returns.
      return pdf_text(fd_path("/proc/self/fd", fd->get()));
    case Road::Antiword:
      // Width 0 makes antiword put a whole paragraph on one line, as --wrap=none does for pandoc.
      return convert("antiword", {"-w", "0", "-m", "UTF-8.txt", fd_path("/dev/fd", 3)}, fd->get(), limits);
    case Road::Pandoc:
    case Road::Rtfd:
      return convert("pandoc", pandoc_args(format.pandoc_reader), fd->get(), limits);
    default:
      return parse_error(kNoText);
  }
}

}  // namespace

nlohmann::ordered_json to_json(const DocumentText& doc) {
  return {{"name", doc.name}, {"text", doc.text}, {"truncated", doc.truncated}};
}

std::expected<std::string, KiError> pdf_text(const stdfs::path& path) {
  const std::string p = nb_core::unicode::lossy_utf8(path.native());
  char* reply = nimbra_ki_pdf_text(p.data(), p.size());
  auto text = apple::parse_bridge_result(reply ? std::string_view(reply) : std::string_view());
  // Released before the result is examined, so success and failure both free the reply.
  nimbra_ki_free_text(reply);
  if (!text) return parse_error(std::move(text.error()));
  return std::move(*text);
}

std::expected<DocumentText, KiError> extract(const stdfs::path& path, const nb_core::VaultDir* vault,
                                             const Limits& limits) {
  DocumentText doc;
  // The name is for display and may have bytes replaced; the extension below is taken from the raw
  // name.
  doc.name = path.has_filename() ? nb_core::unicode::lossy_utf8(path.filename().native())
                                 : nb_core::unicode::lossy_utf8(path.native());
  const std::string ext = extension_of(path.has_filename() ? path.filename().native() : std::string());
  static constexpr Format kWebarchive{"webarchive", Road::Webarchive};
  // kWebarchive stands outside kFormats, so it is compared first; otherwise such a file would be
  // refused as an unknown format.
  const Format* format = ext == kWebarchive.ext ? &kWebarchive : format_of(ext);
  if (!format)
    return parse_error(fmt::format("Format .{} wird nicht unterstützt (Bilder bitte über den Bild-Anhang).", ext));

  auto text = road_text(*format, path, vault, limits);
  if (!text) return std::unexpected(std::move(text.error()));
  // trimmed and kept are views into *text, which must outlive them. Trimming comes before the cut,
  // so outer blanks neither use up kMaxChars nor mark the text as truncated.
  const std::string_view trimmed = nb_core::unicode::trim_white(*text);
  // A scanned PDF can convert without error and still yield nothing but blanks; that is reported
  // instead of returning an empty document.
  if (trimmed.empty()) return parse_error(kNoText);
  const std::string_view kept = first_chars(trimmed, kMaxChars);
  doc.truncated = kept.size() < trimmed.size();
  doc.text = std::string(kept);
  return doc;
}

}  // namespace nimbra::ki::docs
