#pragma once
// A note as PDF: cleaned, written as Typst markup and compiled by the engine.

#include <optional>
#include <string_view>

#include "nb_export/export.hpp"

namespace nb_export::pdf {

// A title in the note's front matter wins over `title`. Compile warnings are
// logged; an engine error becomes an `ExportError` of the PDF kind.
Bytes export_pdf(std::string_view content, std::optional<std::string_view> title,
                 std::optional<std::string_view> locale);

}  // namespace nb_export::pdf
