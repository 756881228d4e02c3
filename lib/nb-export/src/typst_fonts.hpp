#pragma once
// The fixed set of fonts a PDF is set in, beside the typesetting engine's own:
// files of the Debian font packages the program's package depends on, so that
// a note gives the same PDF on every machine and every character a glyph.

#include <filesystem>
#include <vector>

namespace nb_export::typst_fonts {

struct FontSet {
  std::vector<std::filesystem::path> files;    // present, in the order the engine gets them
  std::vector<std::filesystem::path> missing;  // of the set, but not installed
};

FontSet font_set();

}  // namespace nb_export::typst_fonts
