/*
 * Runs export_document against a real temporary folder and checks both the reply and the files
 * left on disk. A destination is accepted only after it has been entered in the state's
 * handed-over record, which the fixture's chosen() does. Each test then lists the output folder,
 * so stray temporary files show up as well as missing results.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/vault_harness.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

struct ExportFixture {
  VaultHarness h;
  // Declared after h because its initializer reads h.tmp; members are initialized in declaration
  // order.
  fs::path outside = h.tmp.path() / "exports";

  ExportFixture() { fs::create_directories(outside); }

  // A destination the user picked in the save dialog.
  fs::path chosen(const std::string& name) {
    h.state.handed_over().add(outside / name);
    return outside / name;
  }
  nlohmann::ordered_json args(const fs::path& dest, const std::string& format) {
    return {{"content", "# Plan\n\nText"},
            {"title", "  "},
            {"format", format},
            {"destPath", dest.string()},
            {"locale", "de-DE"}};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(outside)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ExportDocument, WritesOnlyWhereTheUserChose) {
  ExportFixture f;
  const fs::path dest = f.chosen("Plan.docx");
  write_text(dest, "old");
  EXPECT_EQ(f.h.ok("export_document", f.args(dest, "docx")), nullptr);
  // A .docx file is a ZIP archive and starts with "PK", so this also shows that the old content is
  // gone.
  EXPECT_EQ(read_text(dest).substr(0, 2), "PK");
  EXPECT_EQ(f.names(), std::vector<std::string>{"Plan.docx"});

  // This path lies in the same folder as the accepted one but was never recorded, so approval
  // covers the single file and not its folder.
  const fs::path other = f.outside / "bashrc";
  EXPECT_EQ(f.h.error("export_document", f.args(other, "docx")), "path was not chosen by the user: " + other.string());
  EXPECT_EQ(f.h.error("export_document", f.args("relative.docx", "docx")),
            "path was not chosen by the user: relative.docx");
  EXPECT_EQ(f.names(), std::vector<std::string>{"Plan.docx"});
}

TEST(ExportDocument, FormatAndWriteFailures) {
  ExportFixture f;
  const fs::path dest = f.chosen("Plan.pdf");
  // Format names are case-sensitive. The destination is recorded, so only the format can be the
  // reason for the refusal.
  EXPECT_EQ(f.h.error("export_document", f.args(dest, "PDF")), "unknown export format: PDF");
  EXPECT_TRUE(f.names().empty());

  // The folder "gone" does not exist and is not created. The message names the temporary sibling
  // because the export writes there first.
  const fs::path missing = f.chosen("gone/Plan.docx");
  EXPECT_EQ(f.h.error("export_document", f.args(missing, "docx")),
            "writing " + missing.string() + ": write " + (f.outside / "gone" / "Plan.docx.tmp").string());

  // A leftover temporary sibling, even a link planted there, is replaced and
  // never followed; none stays after the export.
  const fs::path victim = f.h.tmp.path() / "victim";
  write_text(victim, "keep");
  fs::create_symlink(victim, f.outside / "Plan.docx.tmp");
  const fs::path docx = f.chosen("Plan.docx");
  EXPECT_EQ(f.h.ok("export_document", f.args(docx, "docx")), nullptr);
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_EQ(f.names(), std::vector<std::string>{"Plan.docx"});
}

TEST(ExportDocument, PdfThroughTheEngine) {
  ExportFixture f;
  const fs::path dest = f.chosen("Plan.pdf");
  EXPECT_EQ(f.h.ok("export_document", f.args(dest, "pdf")), nullptr);
  // PDF files open with this marker, so the engine produced a real document header and not just
  // some file.
  EXPECT_EQ(read_text(dest).substr(0, 5), "%PDF-");
  EXPECT_EQ(f.names(), std::vector<std::string>{"Plan.pdf"});
}

}  // namespace
}  // namespace nimbra::testing
