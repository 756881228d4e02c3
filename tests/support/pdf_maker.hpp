#pragma once
// Small PDF documents made by a test: one page per text (Helvetica, one line
// each; an empty text gives a page without a text layer, like a scan).
// `locked` adds a password whose check no empty password passes.

#include <string>
#include <vector>

#include <fmt/format.h>

namespace nimbra::testing {

inline std::string make_pdf(const std::vector<std::string>& pages, bool locked = false) {
  std::vector<std::string> objects;  // object i + 1
  std::string kids;
  const size_t first_page = 4;
  for (size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", first_page + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string content =
        pages[i].empty() ? std::string("0 0 m 10 10 l S") : fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", pages[i]);
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    first_page + 2 * i + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  const std::string hex32(64, 'A');
  const std::string encrypt =
      locked ? fmt::format(" /Encrypt << /Filter /Standard /V 1 /R 2 /O <{0}> /U <{0}> /P -4 >> /ID [<{1}> <{1}>]",
                           hex32, std::string(32, '1'))
             : std::string();
  out +=
      fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, encrypt, xref);
  return out;
}

}  // namespace nimbra::testing
