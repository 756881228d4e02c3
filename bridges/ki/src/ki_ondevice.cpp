// The C functions of the on-device bridge.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "ki_result.hpp"
#include "nimbra_ki.h"

namespace {

using nimbra::ki_bridge::encode_result;
using nimbra::ki_bridge::KiResult;
using nimbra::ki_bridge::to_c_string;

constexpr const char* kNotAvailable = "Apple Intelligence is not available on this device";
constexpr const char* kPdfNotOpened = "PDF konnte nicht geöffnet werden";

// poppler reports every damaged object on standard error; a damaged PDF is
// answered with the message above instead.
void quiet(const std::string&, void*) {}

KiResult pdf_text(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) return {false, std::nullopt, kPdfNotOpened};
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array bytes = page->text().to_utf8();
    std::string_view page_text(bytes.data(), bytes.size());
    // poppler ends each page with a line break and a form feed; pages are
    // joined by one line break here.
    while (!page_text.empty() && (page_text.back() == '\f' || page_text.back() == '\n')) page_text.remove_suffix(1);
    if (i > 0) text += '\n';
    text.append(page_text);
  }
  return {true, std::move(text), std::nullopt};
}

}  // namespace

extern "C" {

bool nimbra_ki_apple_available(void) { return false; }

char* nimbra_ki_apple_generate(const char*, size_t, const char*, size_t) {
  return to_c_string(encode_result({false, std::nullopt, kNotAvailable}));
}

char* nimbra_ki_pdf_text(const char* path, size_t path_len) {
  return to_c_string(encode_result(pdf_text(std::string(path, path_len))));
}

void nimbra_ki_free_text(char* text) { std::free(text); }

}  // extern "C"
