/*
 * Sorts a fixed list of absolute font paths into those present on this machine and those absent.
 * The list is a compile-time constant and its order carries meaning, since the compile step passes
 * the present files to the engine as arguments in that same order. The absent ones go only into a
 * logged warning, so a missing font does not stop an export. Nothing is cached: each call looks at
 * the disk again.
 */
#include "typst_fonts.hpp"

#include <array>
#include <string_view>
#include <system_error>

namespace nb_export::typst_fonts {
namespace {

// Symbols first (the task boxes, arrows and box drawing in one monochrome
// face), then the scripts beyond the engine's Latin, Greek and Cyrillic, then
// colour emoji for what no text face has.
constexpr std::array<std::string_view, 45> kFiles = {
    // fonts-dejavu-core
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    // fonts-noto-core
    "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArmenian-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansGeorgian-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansEthiopic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansBengali-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansGurmukhi-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansGujarati-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansOriya-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansTamil-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansTamil-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansTelugu-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansKannada-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMalayalam-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSinhala-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansLao-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansKhmer-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMyanmar-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThaana-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSyriac-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMongolian-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansTifinagh-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansCherokee-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansCanadianAboriginal-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansYi-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansJavanese-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansBalinese-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansNKo-Regular.ttf",
    // fonts-noto-cjk: Chinese, Japanese and Korean in one collection each
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    // fonts-noto-color-emoji
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
};

}  // namespace

// Asks the file system about each path in turn and never throws for a font that is absent. With
// only the two DejaVu files installed, files holds 2 paths and missing holds 43.
FontSet font_set() {
  FontSet set;
  // Walks the list front to back, so both results keep its order. The array's size must match its
  // entries: too small a list would leave empty names at the end, and these would be reported as
  // missing.
  for (std::string_view file : kFiles) {
    // Selects the overload that does not throw. The code itself is not read, because a path that
    // cannot be examined gives false and so counts as missing, as a folder of that name does.
    std::error_code ec;
    const std::filesystem::path path(file);
    (std::filesystem::is_regular_file(path, ec) ? set.files : set.missing).push_back(path);
  }
  // Every entry is now in exactly one of the two lists, so their sizes add up to 45.
  return set;
}

}  // namespace nb_export::typst_fonts
