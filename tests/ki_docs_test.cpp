// Document text for chat attachments, road by road, on files the test makes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "providers/docs.hpp"
#include "support/data_home.hpp"
#include "support/pdf_maker.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace nimbra::ki {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Expected wherever a document opens properly but holds nothing except white space, be it a blank
// text file or a PDF with empty pages.
constexpr const char* kNoText =
    "parse error: Kein Text im Dokument gefunden (gescanntes PDF ohne Textebene? Dann hilft ein Foto der Seite als "
    "Bild-Anhang).";

// Takes a string and not a char because "ä" is two bytes in UTF-8, which the fill constructor of
// `std::string` cannot repeat.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The reply's JSON, or the page's message.
std::string outcome(const fs::path& p, const docs::Limits& limits = {}) {
  // Success and failure both come back as one string, so a table can expect either in the same
  // column.
  auto r = docs::extract(p, nullptr, limits);
  return r ? docs::to_json(*r).dump() : r.error().message();
}

// `ordered_json` keeps the keys as written here, so the dump can be compared as text with the
// reply.
std::string doc_json(const std::string& name, const std::string& text, bool truncated = false) {
  return json{{"name", name}, {"text", text}, {"truncated", truncated}}.dump();
}

// A document of `format` that pandoc makes from Markdown.
void pandoc_make(const fs::path& out, const std::string& format, const std::string& markdown) {
  // The Markdown source lies beside the output and is removed again once pandoc is done.
  const fs::path md = out.string() + ".src.md";
  write_text(md, markdown);
  // The paths stand in single quotes for the shell, so a path with a single quote in it would
  // break the command.
  const std::string cmd = "pandoc -f markdown -t " + format + " -o '" + out.string() + "' '" + md.string() + "'";
  // A failed ASSERT leaves only this helper. The calling test goes on and then fails at its own
  // check of the outcome.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::remove(md);
}

TEST(KiDocs, TextRoadsAndRefusals) {
  TempDir tmp;
  const auto& d = tmp.path();
  struct Case {
    std::string name;
    std::string bytes;
    std::string outcome;
  };
  // 40,000 characters but 80,000 bytes, which tells a limit on characters from one on bytes.
  const std::string alpha4 = repeat("ä", 40000);
  // The ending is matched without regard to case, while the name is returned as given. A leading
  // or a final dot counts as no ending. White space is stripped before the length is measured:
  // "voll.md" is left with exactly 40,000 characters and passes whole, "zu-voll.md" has one more,
  // loses its "ö" and is marked truncated.
  const std::vector<Case> cases = {
      {"NOTIZ.TXT", "  Hallo\n\n", doc_json("NOTIZ.TXT", "Hallo")},
      {"data.json", "{\"a\": 1}\n", doc_json("data.json", "{\"a\": 1}")},
      {"liste.CSV", "a;b\n1;2", doc_json("liste.CSV", "a;b\n1;2")},
      {"bild.PNG", "x", "parse error: Format .png wird nicht unterstützt (Bilder bitte über den Bild-Anhang)."},
      {"README", "x", "parse error: Format . wird nicht unterstützt (Bilder bitte über den Bild-Anhang)."},
      {".profile", "x", "parse error: Format . wird nicht unterstützt (Bilder bitte über den Bild-Anhang)."},
      {"punkt.", "x", "parse error: Format . wird nicht unterstützt (Bilder bitte über den Bild-Anhang)."},
      {"seite.webarchive", "x",
       "parse error: Dokument konnte nicht konvertiert werden: Webarchive wird unter Linux nicht unterstützt"},
      {"leer.md", "\n \n\t\n\u3000", kNoText},
      {"voll.md", "\n" + alpha4 + "  \n", doc_json("voll.md", alpha4)},
      {"zu-voll.md", " " + alpha4 + "ö\n", doc_json("zu-voll.md", alpha4, true)},
      {"latin1.txt",
       "Gr\xFC\xDF"
       "e",
       "provider unavailable: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(d / c.name, c.bytes);
    EXPECT_EQ(outcome(d / c.name), c.outcome);
  }
}

TEST(KiDocs, WhatIsNotAFileOrTooLarge) {
  TempDir tmp;
  const auto& d = tmp.path();
  EXPECT_EQ(outcome(d / "fehlt.txt"), "provider unavailable: No such file or directory");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A reader
  // that simply opened the path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((d / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(outcome(d / "pipe.txt"), "provider unavailable: not a regular file");
  // The same check on a converted format, since a pipe must not reach the converter either.
  ASSERT_EQ(::mkfifo((d / "pipe.docx").c_str(), 0600), 0);
  EXPECT_EQ(outcome(d / "pipe.docx"), "provider unavailable: not a regular file");
  fs::create_directories(d / "ordner.pdf");
  EXPECT_EQ(outcome(d / "ordner.pdf"), "provider unavailable: Is a directory");
  // Sparse: refused by its size, nothing of it read.
  for (const std::string name : {"gross.txt", "gross.pdf", "gross.docx"}) {
    write_text(d / name, "");
    // Grows the empty file to one byte over the limit without writing any data.
    ASSERT_EQ(::truncate((d / name).c_str(), static_cast<off_t>(docs::kMaxFileBytes + 1)), 0);
    EXPECT_EQ(outcome(d / name), "parse error: Datei ist zu groß (mehr als 100 MB)") << name;
  }
}

TEST(KiDocs, PdfThroughTheBridge) {
  TempDir tmp;
  const auto& d = tmp.path();
  write_text(d / "Brief.PDF", testing::make_pdf({"Sehr geehrte Damen", "Seite zwei"}));
  // Pages are joined with a single newline, and the upper-case ending still counts as PDF.
  EXPECT_EQ(outcome(d / "Brief.PDF"), doc_json("Brief.PDF", "Sehr geehrte Damen\nSeite zwei"));
  write_text(d / "scan.pdf", testing::make_pdf({"", ""}));
  EXPECT_EQ(outcome(d / "scan.pdf"), kNoText);
  write_text(d / "kaputt.pdf", "%PDF-1.4\n1 0 obj << /Type");
  EXPECT_EQ(outcome(d / "kaputt.pdf"), "parse error: PDF konnte nicht geöffnet werden");
}

TEST(KiDocs, ConvertedByPandoc) {
  TempDir tmp;
  const auto& d = tmp.path();
  // The paragraph is longer than 80 characters on purpose: it has to come back as one line, with
  // the heading and emphasis marks gone.
  pandoc_make(d / "brief.docx", "docx",
              "# Betreff\n\nEin *langer* Absatz, der nicht umbrochen wird, auch wenn er "
              "weit über achtzig Zeichen hinausgeht.\n");
  EXPECT_EQ(outcome(d / "brief.docx"),
            doc_json("brief.docx",
                     "Betreff\n\nEin langer Absatz, der nicht umbrochen wird, auch wenn er weit über "
                     "achtzig Zeichen hinausgeht."));
  pandoc_make(d / "notiz.odt", "odt", "Erste Zeile\n\n- Punkt\n");
  // The three spaces after the dash come from pandoc's plain text writer, so this expectation is
  // tied to how the installed pandoc lays out lists.
  EXPECT_EQ(outcome(d / "notiz.odt"), doc_json("notiz.odt", "Erste Zeile\n\n-   Punkt"));
  write_text(d / "seite.HTM", "<html><body><h1>Titel</h1><p>Text &amp; mehr</p></body></html>");
  EXPECT_EQ(outcome(d / "seite.HTM"), doc_json("seite.HTM", "Titel\n\nText & mehr"));
  write_text(d / "brief.rtf", "{\\rtf1\\ansi {\\b Fett} und normal\\par}");
  EXPECT_EQ(outcome(d / "brief.rtf"), doc_json("brief.rtf", "Fett und normal"));
  // An .rtfd is a folder. Its text is taken from `TXT.rtf` inside, while the reply carries the
  // folder's name.
  write_text(d / "mappe.rtfd" / "TXT.rtf", "{\\rtf1\\ansi In der Mappe\\par}");
  EXPECT_EQ(outcome(d / "mappe.rtfd"), doc_json("mappe.rtfd", "In der Mappe"));

  // What a document names is not read: pandoc runs sandboxed on the file alone.
  write_text(d / "geheim.txt", "GEHEIM");
  write_text(d / "bild.html", "<p>Sieh</p><img src=\"" + (d / "geheim.txt").string() + "\"><iframe src=\"" +
                                  (d / "geheim.txt").string() + "\"></iframe>");
  // Searched for parts instead of compared whole, because what pandoc prints in place of the image
  // and the frame is of no interest here.
  auto r = outcome(d / "bild.html");
  EXPECT_EQ(r.find("GEHEIM"), std::string::npos) << r;
  EXPECT_NE(r.find("Sieh"), std::string::npos) << r;
  // The text inside an .rtfd folder is not followed when it is a link.
  fs::create_directories(d / "falle.rtfd");
  fs::create_symlink(d / "geheim.txt", d / "falle.rtfd" / "TXT.rtf");
  // There is no loop: this is the system's text for ELOOP, which an open that refuses to follow
  // links reports on meeting one.
  EXPECT_EQ(outcome(d / "falle.rtfd"), "provider unavailable: Too many levels of symbolic links");

  write_text(d / "kaputt.docx", "PK\x03\x04 kein Archiv");
  // Only the prefix is fixed; what follows is the converter's own complaint and may change with
  // the installed tool.
  EXPECT_TRUE(outcome(d / "kaputt.docx").starts_with("parse error: Dokument konnte nicht konvertiert werden: "))
      << outcome(d / "kaputt.docx");
  write_text(d / "alt.doc", "kein Word-Dokument");
  EXPECT_TRUE(outcome(d / "alt.doc").starts_with("parse error: Dokument konnte nicht konvertiert werden: "))
      << outcome(d / "alt.doc");
}

// Stand-ins first on PATH, in place of the real converters.
struct StandIns {
  // Must stay ahead of `bin`, which is initialised from it.
  TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  // Optional because its value depends on the constructor's argument and on the old PATH, and so
  // can only be set in the constructor's body.
  std::optional<ScopedEnv> path;

  explicit StandIns(bool keep_system_path = true) {
    fs::create_directories(bin);
    const char* old = std::getenv("PATH");
    path.emplace("PATH", keep_system_path && old ? bin.string() + ":" + old : bin.string());
  }
  // Writing a name again replaces the earlier script, which lets one test change a converter's
  // behaviour between two calls.
  void tool(const std::string& name, const std::string& script) {
    write_text(bin / name, "#!/bin/sh\n" + script);
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  fs::path doc(const std::string& name, const std::string& bytes) {
    write_text(tmp.path() / name, bytes);
    return tmp.path() / name;
  }
};

TEST(KiDocs, ConvertersThatFailHangOrFlood) {
  StandIns s;
  const std::string failed = "parse error: Dokument konnte nicht konvertiert werden: ";
  // Its arguments, the document on descriptor 3, and an empty standard input.
  s.tool("pandoc", "printf '%s|' \"$@\" > \"$0.args\"; cat /dev/fd/3; cat; echo; echo '  Ende  '");
  auto p = s.doc("a.docx", "INHALT");
  // The script prints "INHALT", nothing from its empty input, a newline and "  Ende  ". Trimming
  // works on the whole text, so the spaces before "Ende" survive and those after it go.
  EXPECT_EQ(outcome(p), doc_json("a.docx", "INHALT\n  Ende"));
  // The shell's `printf` repeats its format for each argument, so every argument ends in a bar.
  // The converter gets the descriptor's path and never the document's name.
  EXPECT_EQ(testing::read_text(s.bin / "pandoc.args"), "--sandbox|-f|docx|-t|plain|--wrap=none|/dev/fd/3|");
  s.tool("antiword", "printf '%s|' \"$@\" > \"$0.args\"; cat /dev/fd/3");
  EXPECT_EQ(outcome(s.doc("b.doc", "WORT")), doc_json("b.doc", "WORT"));
  EXPECT_EQ(testing::read_text(s.bin / "antiword.args"), "-w|0|-m|UTF-8.txt|/dev/fd/3|");

  s.tool("pandoc", "echo 'teilweise'; echo '  kaputt: \xFF  ' >&2; exit 3");
  // A non-zero exit discards the partial output. The message is the trimmed error output, with the
  // byte that is not UTF-8 replaced so that it can still travel as JSON.
  EXPECT_EQ(outcome(p), failed + "kaputt: \uFFFD");

  // Hangs, with a child of its own: the whole group is ended at the limit.
  s.tool("pandoc", "sleep 600 & echo $! > \"$0.pid\"; sleep 600");
  auto started = std::chrono::steady_clock::now();
  // The limits are the running time and the largest output in bytes, here two seconds and 1 MiB.
  EXPECT_EQ(outcome(p, {2000ms, 1u << 20}), failed + "Zeitüberschreitung");
  // Wide enough for a busy machine, yet far below the 600 seconds the script would sleep if nobody
  // ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
  const pid_t grandchild = std::stoi(testing::read_text(s.bin / "pandoc.pid"));
  // Signal 0 only asks whether the process exists. An ended process keeps its entry until it is
  // reaped, so this polls for up to 500 times 10 ms, about five seconds.
  for (int i = 0; i < 500 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(grandchild, 0), 0);

  // Closes its output and lingers: ended at the limit too.
  s.tool("pandoc", "echo text; exec >&- 2>&-; sleep 600");
  // The end of the output alone does not count as success: the converter must also exit, or the
  // time limit applies.
  EXPECT_EQ(outcome(p, {2000ms, 1u << 20}), failed + "Zeitüberschreitung");

  s.tool("pandoc", "exec yes 'Zeile'");
  // `yes` never stops by itself. The long time limit makes sure that the size limit is the one
  // that strikes.
  EXPECT_EQ(outcome(p, {60000ms, 1u << 20}), failed + "Ausgabe zu groß");
}

TEST(KiDocs, ConverterMissing) {
  StandIns s(false);
  EXPECT_EQ(outcome(s.doc("a.odt", "x")), "provider unavailable: pandoc: No such file or directory");
  EXPECT_EQ(outcome(s.doc("a.doc", "x")), "provider unavailable: antiword: No such file or directory");
  // Found but not startable.
  write_text(s.bin / "pandoc", "#!/nicht/da\n");
  fs::permissions(s.bin / "pandoc", fs::perms::owner_all);
  // The script is there, but its interpreter is not. Starting it then fails with the same system
  // error as a missing file, hence the same message.
  EXPECT_EQ(outcome(s.doc("b.odt", "x")), "provider unavailable: pandoc: No such file or directory");
}

TEST(ReadDocumentText, OnlyWhatTheUserHandedOver) {
  testing::VaultHarness h;
  const fs::path outside = h.tmp.path() / "outside";
  write_text(outside / "Brief.txt", "Hallo");
  write_text(outside / "privat.txt", "geheim");
  // Just this one path is released; its neighbours in the same folder stay refused.
  h.state.handed_over().add(outside / "Brief.txt");
  EXPECT_EQ(h.ok("read_document_text", {{"path", (outside / "Brief.txt").string()}}).dump(),
            R"({"name":"Brief.txt","text":"Hallo","truncated":false})");
  EXPECT_EQ(h.error("read_document_text", {{"path", (outside / "privat.txt").string()}}),
            "path was not chosen by the user: " + (outside / "privat.txt").string());
  fs::create_symlink(outside / "privat.txt", outside / "link.txt");
  // The link has a path of its own that was never handed over, and so gives no way to the private
  // file.
  EXPECT_EQ(h.error("read_document_text", {{"path", (outside / "link.txt").string()}}),
            "path was not chosen by the user: " + (outside / "link.txt").string());
  // A bare name is refused although a file of that name was handed over under its full path.
  EXPECT_EQ(h.error("read_document_text", {{"path", "Brief.txt"}}), "path was not chosen by the user: Brief.txt");
  // A file in the vault is read through the vault.
  write_text(h.root / "Notiz.md", "# Notiz");
  h.state.handed_over().add(h.root / "Notiz.md");
  EXPECT_EQ(h.ok("read_document_text", {{"path", (h.root / "Notiz.md").string()}})["text"], "# Notiz");
  // This file does not exist and its format is unsupported, yet the answer is the refusal:
  // permission is settled before the file or its ending is looked at.
  EXPECT_EQ(h.error("read_document_text", {{"path", (outside / "Brief.png").string()}}),
            "path was not chosen by the user: " + (outside / "Brief.png").string());
}

}  // namespace
}  // namespace nimbra::ki
