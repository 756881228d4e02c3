#include "templates/scaffold.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "nb_core/unicode.hpp"

namespace nimbra::scaffold {

nb_core::Result<std::string> sanitise_name(std::string_view raw) {
  std::string name = nb_core::unicode::nfc(nb_core::unicode::trim_white(raw));
  if (name.empty()) return nb_core::fail(std::string("Name darf nicht leer sein."));
  // The limit counts encoded bytes; the page's own check counts the same.
  if (name.size() > 100) return nb_core::fail(std::string("Name ist zu lang (max. 100 Zeichen)."));
  if (name.front() == '.') return nb_core::fail(std::string("Name darf nicht mit '.' beginnen."));
  if (name.back() == '.') return nb_core::fail(std::string("Name darf nicht mit '.' oder Leerzeichen enden."));
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return nb_core::fail(
          std::string("Name enthält unerlaubte Zeichen. Verboten: / \\ < > : \" | ? * sowie Steuerzeichen."));
  }
  std::string head = name.substr(0, name.find('.'));
  for (auto& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  bool reserved = std::find(kPlain.begin(), kPlain.end(), head) != kPlain.end();
  if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9')
    reserved = true;
  if (reserved) return nb_core::fail("'{}' ist ein auf Windows reservierter Name. Wähle einen anderen.", head);
  return name;
}

}  // namespace nimbra::scaffold
