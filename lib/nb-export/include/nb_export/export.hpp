#pragma once
// The export library's error and its document entry point.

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

// A note as DOCX: cleaned first; a title in the front matter wins over `title`.
Bytes export_docx(std::string_view content, std::optional<std::string_view> title);

}  // namespace nb_export
