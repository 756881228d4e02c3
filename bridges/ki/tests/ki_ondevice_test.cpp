/*
 * Compares the bridge's replies as exact JSON text, first from the encoder alone, then through the
 * C functions, whose strings are copied and released before the comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ki_result.hpp"
#include "nimbra_ki.h"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::ki_bridge {
namespace {

// Copies before freeing, since the reply is gone afterwards; a null reply becomes "(null)", which
// fails a comparison instead of crashing the test.
std::string take(char* reply) {
  std::string out = reply ? reply : "(null)";
  nimbra_ki_free_text(reply);
  return out;
}

std::string pdf_text(const std::string& path) { return take(nimbra_ki_pdf_text(path.data(), path.size())); }

TEST(KiBridge, ResultEncoding) {
  EXPECT_EQ(encode_result({true, "Hallo \"Welt\"\n", std::nullopt}), R"({"ok":true,"text":"Hallo \"Welt\"\n"})");
  EXPECT_EQ(encode_result({false, std::nullopt, "kaputt"}), R"({"ok":false,"error":"kaputt"})");
  // An empty text still counts as a value, so "text" stays in the reply; only nullopt leaves it
  // out.
  EXPECT_EQ(encode_result({true, "", std::nullopt}), R"({"ok":true,"text":""})");
  // The byte 0xFF never occurs in UTF-8, so dump throws and the fixed fallback comes back.
  EXPECT_EQ(encode_result({true, std::string("\xFF"), std::nullopt}), kEncodeFailed);
  EXPECT_EQ(std::string(kEncodeFailed).size(), 56u);
}

TEST(KiBridge, NoOnDeviceModelHere) {
  EXPECT_FALSE(nimbra_ki_apple_available());
  EXPECT_EQ(take(nimbra_ki_apple_generate("hi", 2, "", 0)),
            R"({"ok":false,"error":"Apple Intelligence is not available on this device"})");
  nimbra_ki_free_text(nullptr);
}

TEST(KiBridge, PdfTextPageAfterPage) {
  testing::TempDir tmp;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(tmp.path() / name, std::ios::binary) << bytes;
    return (tmp.path() / name).string();
  };
  EXPECT_EQ(pdf_text(write("two.pdf", testing::make_pdf({"Erste Seite", "Zweite Seite"}))),
            R"({"ok":true,"text":"Erste Seite\nZweite Seite"})");
  // A page without text is a success with an empty text, not an error.
  EXPECT_EQ(pdf_text(write("scan.pdf", testing::make_pdf({""}))), R"({"ok":true,"text":""})");
  const std::string not_opened = R"({"ok":false,"error":"PDF konnte nicht geöffnet werden"})";
  EXPECT_EQ(pdf_text(write("damaged.pdf", "%PDF-1.4\nnichts weiter")), not_opened);
  EXPECT_EQ(pdf_text((tmp.path() / "missing.pdf").string()), not_opened);
  EXPECT_EQ(pdf_text(write("locked.pdf", testing::make_pdf({"Geheim"}, true))), not_opened);
}

}  // namespace
}  // namespace nimbra::ki_bridge
