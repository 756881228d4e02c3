#pragma once
// The export library's error and its document entry point.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nb_export {

// A failed conversion, carrying the converter's own error as text.
class ExportError {
 public:
  enum class Kind { Pdf, Docx };
  ExportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "PDF generation failed: {text}" or "DOCX generation failed: {text}".
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
};

using Bytes = std::expected<std::string, ExportError>;

// The largest notes each export takes. Typesetting a MiB of note (some 300
// pages) needs about 1 GiB of the helper's memory and 10 to 30 s, more on a
// busy machine, within the helper's two minutes; a DOCX about 20 times the
// note's size in the program itself. A larger note is refused at once.
inline constexpr size_t kMaxPdfNoteBytes = size_t{1} << 20;
inline constexpr size_t kMaxDocxNoteBytes = size_t{16} << 20;

// The refusal of a note of `bytes` bytes when it is larger than `kind` takes,
// naming both sizes.
std::optional<ExportError> refuse_size(ExportError::Kind kind, size_t bytes);

// A note as DOCX: cleaned first; a title in the front matter wins over `title`.
Bytes export_docx(std::string_view content, std::optional<std::string_view> title);

}  // namespace nb_export
