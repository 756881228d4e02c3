/*
 * Turns names typed by a user into names fit for the disk and writes new files from templates with
 * placeholders. A template's file name and its content each pass through `render_string`, which
 * scans for braces and hands each key to `replacement`; dates then go through `render_date`. The
 * rendered text ends in `write_new_file`, which fills a temporary file and commits it without
 * replacing an existing target. `rel_to_unix` stands apart and turns paths into vault-relative
 * text.
 */
#include "templates/scaffold.hpp"

#include <cerrno>

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "nb_core/fs.hpp"
#include "nb_core/quote.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::scaffold {

nb_core::Result<std::string> sanitise_name(std::string_view raw) {
  // Trimming and normalising come first, so the checks below and the length limit apply to the
  // exact text that is returned.
  std::string name = nb_core::unicode::nfc(nb_core::unicode::trim_white(raw));
  if (name.empty()) return nb_core::fail(std::string("Name darf nicht leer sein."));
  // The limit counts encoded bytes; the page's own check counts the same.
  if (name.size() > 100) return nb_core::fail(std::string("Name ist zu lang (max. 100 Zeichen)."));
  if (name.front() == '.') return nb_core::fail(std::string("Name darf nicht mit '.' beginnen."));
  if (name.back() == '.') return nb_core::fail(std::string("Name darf nicht mit '.' oder Leerzeichen enden."));
  // The byte is read as unsigned: with a signed char the UTF-8 bytes of an umlaut would be
  // negative, fall below 0x20 and be refused as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return nb_core::fail(
          std::string("Name enthält unerlaubte Zeichen. Verboten: / \\ < > : \" | ? * sowie Steuerzeichen."));
  }
  // The part before the first '.' decides, since Windows reserves a device name with an extension
  // too: "con.txt" gives "CON" and is refused. Without a '.', the whole name is taken.
  std::string head = name.substr(0, name.find('.'));
  for (auto& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  bool reserved = std::find(kPlain.begin(), kPlain.end(), head) != kPlain.end();
  // The length test guards `head[3]` and limits the match to one digit: "COM1" is refused, while
  // "COM", "COM0" and "COM10" pass.
  if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9')
    reserved = true;
  if (reserved) return nb_core::fail("'{}' ist ein auf Windows reservierter Name. Wähle einen anderen.", head);
  return name;
}

namespace {

// Whether `text` continues at `pos` with `want` (one to three characters),
// without consuming anything.
bool peek_n(std::string_view text, size_t pos, std::string_view want) { return text.substr(pos).starts_with(want); }

// A {date:…} pattern at the time `t`.
std::string render_date(std::string_view pattern, const std::tm& t) {
  struct Token {
    std::string_view text;
    int value;
    int width;
  };
  // Matching is case-sensitive, which keeps "MM" (month) apart from "mm" (minute). `std::tm`
  // counts years from 1900 and months from 0, hence the two offsets.
  const std::array<Token, 6> tokens = {{{"YYYY", t.tm_year + 1900, 4},
                                        {"MM", t.tm_mon + 1, 2},
                                        {"DD", t.tm_mday, 2},
                                        {"HH", t.tm_hour, 2},
                                        {"mm", t.tm_min, 2},
                                        {"ss", t.tm_sec, 2}}};
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    auto tok = std::find_if(tokens.begin(), tokens.end(), [&](const Token& k) { return peek_n(pattern, i, k.text); });
    // No token starts here, so one byte is copied and the scan moves on: on 5 March "DD.MM.YY"
    // gives "05.03.YY", as "YY" alone is no token.
    if (tok == tokens.end()) {
      out += pattern[i++];
      continue;
    }
    // The inner braces take the width from the token, so a value of 3 with width 2 prints as "03".
    out += fmt::format("{:0{}}", tok->value, tok->width);
    i += tok->text.size();
  }
  return out;
}

std::string replacement(std::string_view key, std::string_view name, const std::tm& now) {
  if (key == "name") return std::string(name);
  if (key == "display_name") {
    std::string s(name);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
  }
  if (key == "date") return render_date("YYYY-MM-DD", now);
  // The prefix has five characters, and what follows is the pattern; "{date:}" has an empty
  // pattern and yields an empty text.
  if (key.starts_with("date:")) return render_date(key.substr(5), now);
  // Doubled braces are literal ones in fmt, so an unknown key gets back the braces that
  // `render_string` cut off.
  return fmt::format("{{{}}}", key);
}

std::tm local_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string render_string(std::string_view tmpl, std::string_view name, const std::tm& now) {
  std::string out;
  out.reserve(tmpl.size());
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '{') {
      out += tmpl[i++];
      continue;
    }
    // The nearest '}' closes the key, even across another '{': "{{name}}" yields the unknown key
    // "{name", and the output equals the input.
    const size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) {
      out += tmpl.substr(i);
      break;
    }
    // The inserted text is not scanned again, so a name that itself contains "{date}" stays as
    // typed.
    out += replacement(tmpl.substr(i + 1, close - i - 1), name, now);
    i = close + 1;
  }
  return out;
}

std::string render_string(std::string_view tmpl, std::string_view name) {
  // The clock is read only when a date placeholder asks for it.
  if (tmpl.find("{date") == std::string_view::npos) return render_string(tmpl, name, std::tm{});
  // A key directly follows its '{', so both date branches of `replacement` need "{date" in the
  // text; without it the zeroed time above is not read.
  return render_string(tmpl, name, local_now());
}

nb_core::Result<std::filesystem::path> render_and_write_template(const nb_core::VaultDir& vault,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view name,
                                                                 const vault_init::TemplateSpec& spec) {
  const std::string file_name = render_string(spec.filename_template, name);
  // Checked after rendering, because the inserted name can bring in a separator or leave the
  // result empty. Joined to `folder`, such a name could point to another place or to the folder
  // itself.
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find_first_of("/\\") != std::string::npos)
    return nb_core::fail("ungültiger Template-Dateiname: {}", nb_core::quoted(file_name));
  const std::string content = render_string(spec.content, name);
  return write_new_file(vault, folder, folder / file_name, content, "writing template to");
}

nb_core::Result<std::filesystem::path> write_new_file(const nb_core::VaultDir& vault,
                                                      const std::filesystem::path& folder,
                                                      const std::filesystem::path& target, std::string_view content,
                                                      std::string_view write_context) {
  const auto exists_msg = fmt::format("Template-Zieldatei existiert bereits: {}", target.string());
  if (vault.exists(target)) return nb_core::fail(exists_msg);

  // The temporary file is created in `folder` under a name derived from `target`, so `target` is
  // expected to lie directly in `folder`.
  const std::filesystem::path tmp = nb_core::fs::tmp_sibling(target);
  auto write_failed = [&](nb_core::Error e) {
    return nb_core::fail(std::move(e).context(fmt::format("{} {}", write_context, tmp.string())));
  };
  auto file = vault.create_temp(folder, tmp.filename().native());
  if (!file) return write_failed(std::move(file.error()));
  if (auto w = nb_core::fs::write_all(file->fd(), content); !w) return write_failed(std::move(w.error()));
  nb_core::fs::AtomicStep step{};
  // Never over an entry that appeared since the check above.
  if (auto done = file->commit(vault, target, /*replace=*/false, &step); !done) {
    // `step` tells which phase failed, so that the message names either the write or the rename.
    if (step == nb_core::fs::AtomicStep::Write) return write_failed(std::move(done.error()));
    // The target appeared after the first check; the caller gets the same message as if it had
    // been there from the start.
    if (done.error().os_error() == EEXIST) return nb_core::fail(exists_msg);
    return nb_core::fail(
        std::move(done.error()).context(fmt::format("renaming {} → {}", tmp.string(), target.string())));
  }
  return target;
}

std::string rel_to_unix(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Purely lexical: the disk is not consulted and links are not resolved. An empty result means
  // that no relative path exists, as between an absolute and a relative path.
  const std::filesystem::path rel = path.lexically_relative(root);
  if (rel.empty() && path != root) return path.string();
  if (rel == ".") return "";
  std::string out;
  for (const auto& part : rel) {
    // With root "/v", "/v/a/b.md" gives "a/b.md", while "/w/x" gives "../w/x" and is returned
    // whole. A ".." further inside, as in "/v/a/../x", has the same effect.
    if (part == "..") return path.string();
    // A trailing '/' shows up as an empty last component, which must not add a separator.
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += nb_core::unicode::lossy_utf8(part.native());
  }
  return out;
}

}  // namespace nimbra::scaffold
