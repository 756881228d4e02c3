#include "nb_export/export.hpp"

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_export/md_to_docx.hpp"
#include "nb_export/preprocess.hpp"

namespace nb_export {

std::string ExportError::message() const {
  return fmt::format("{} generation failed: {}", kind_ == Kind::Pdf ? "PDF" : "DOCX", text_);
}

Bytes export_docx(std::string_view content, std::optional<std::string_view> title) {
  const auto pre = preprocess::preprocess(content);
  if (pre.title) title = *pre.title;
  auto bytes = md_to_docx::md_to_docx(pre.body, title);
  if (!bytes) nb_core::log::get("nb_export::docx")->error("DOCX export failed: {}", bytes.error().text());
  return bytes;
}

}  // namespace nb_export
