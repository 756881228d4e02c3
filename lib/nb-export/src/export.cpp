/*
 * Turns a note into DOCX bytes, behind a size limit. The size check comes first, on the raw byte
 * count, so an oversized note is refused before preprocessing or conversion does any work. A
 * refusal and a conversion error both reach the caller as the unexpected value, and both are
 * logged here.
 */
#include "nb_export/export.hpp"

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_export/md_to_docx.hpp"
#include "nb_export/preprocess.hpp"

namespace nb_export {

std::string ExportError::message() const {
  return fmt::format("{} generation failed: {}", kind_ == Kind::Pdf ? "PDF" : "DOCX", text_);
}

std::optional<ExportError> refuse_size(ExportError::Kind kind, size_t bytes) {
  const size_t limit = kind == ExportError::Kind::Pdf ? kMaxPdfNoteBytes : kMaxDocxNoteBytes;
  if (bytes <= limit) return std::nullopt;
  // Tenths of a MiB rounded up, so that a note just past the limit does not read as at it.
  const size_t tenths = (bytes * 10 + (size_t{1} << 20) - 1) >> 20;
  const char* format = kind == ExportError::Kind::Pdf ? "PDF" : "DOCX";
  // A note of 10 MiB and one byte gives 101 tenths and reads as "10.1".
  ExportError refusal(kind, fmt::format("the note is {}.{} MiB; the {} export takes notes of up to {} MiB", tenths / 10,
                                        tenths % 10, format, limit >> 20));
  nb_core::log::get("nb_export")->warn("{} export refused: {}", format, refusal.text());
  return refusal;
}

Bytes export_docx(std::string_view content, std::optional<std::string_view> title) {
  if (auto refused = refuse_size(ExportError::Kind::Docx, content.size())) return std::unexpected(std::move(*refused));
  const auto pre = preprocess::preprocess(content);
  // A title found by preprocessing wins over the caller's.
  if (pre.title) title = *pre.title;
  auto bytes = md_to_docx::md_to_docx(pre.body, title);
  if (!bytes) nb_core::log::get("nb_export::docx")->error("DOCX export failed: {}", bytes.error().text());
  return bytes;
}

}  // namespace nb_export
