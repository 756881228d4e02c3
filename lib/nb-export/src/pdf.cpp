/*
 * Turns a Markdown note into PDF bytes: size check, preprocessing, Typst markup, then compilation,
 * where any failure comes back as a Pdf-kind ExportError.
 */
#include "nb_export/pdf.hpp"

#include "nb_core/log.hpp"
#include "nb_export/md_to_typst.hpp"
#include "nb_export/preprocess.hpp"
#include "nb_export/typst_engine.hpp"

namespace nb_export::pdf {

Bytes export_pdf(std::string_view content, std::optional<std::string_view> title,
                 std::optional<std::string_view> locale) {
  if (auto refused = refuse_size(ExportError::Kind::Pdf, content.size())) return std::unexpected(std::move(*refused));
  const auto pre = preprocess::preprocess(content);
  // A front matter title wins over the caller's; the view points into `pre`, which must outlive
  // the markup call.
  if (pre.title) title = *pre.title;
  const std::string markup = md_to_typst::md_to_typst(pre.body, title, locale);
  const auto log = nb_core::log::get("nb_export::pdf");
  auto compiled = typst_engine::compile(markup);
  if (!compiled) {
    log->error("PDF export failed: {}", compiled.error());
    return std::unexpected(ExportError(ExportError::Kind::Pdf, std::move(compiled.error())));
  }
  // Logged before the error check, so warnings also appear when the compile yields no PDF.
  for (const auto& warning : compiled->warnings) log->warn("Typst compile warning: {}", warning);
  // Second way to fail: a result exists but carries error text.
  if (!compiled->error.empty()) {
    log->error("PDF export failed: {}", compiled->error);
    return std::unexpected(ExportError(ExportError::Kind::Pdf, std::move(compiled->error)));
  }
  return std::move(compiled->pdf);
}

}  // namespace nb_export::pdf
