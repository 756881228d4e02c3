/*
 * Reads a bounded prefix of a vault note and judges from it whether the note is private. The file
 * is opened through the vault, cut at the byte bound and checked as UTF-8; link count and location
 * then come from the same descriptor, so they describe the file that was read. The privacy check
 * works on that result alone and does no reading itself.
 */
#include "agent/note_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "agent/privacy_marker.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/frontmatter.hpp"

namespace nimbra::ki {
namespace {

// Drops an incomplete UTF-8 sequence at the end of a cut text.
void drop_partial_tail(std::string& s) {
  size_t lead = s.size();
  size_t back = 0;
  while (lead > 0 && back < 4) {
    --lead;
    ++back;
    auto c = static_cast<unsigned char>(s[lead]);
    // Bytes of the form 10xxxxxx continue a character, so the scan steps back to its lead byte. A
    // tail E2 82 gives back 2 and need 3 and is dropped; E2 82 AC gives 3 and 3 and stays.
    if ((c & 0xC0) != 0x80) {
      size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
      if (back < need) s.resize(lead);
      return;
    }
  }
}

}  // namespace

bool has_hidden_component(std::string_view rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    auto part = rel.substr(start, end - start);
    // A lone "." passes, while ".." counts as hidden.
    if (part.starts_with('.') && part != ".") return true;
    start = end + 1;
  }
  return false;
}

NoteRead read_note(const nb_core::VaultDir& vault, const std::filesystem::path& abs, size_t max_bytes) {
  NoteRead out;
  auto fd = nb_core::open_regular(vault, abs);
  if (!fd) {
    int e = fd.error().os_error();
    out.kind = e == EXDEV                      ? NoteRead::Kind::OutsideVault
               : (e == ENOENT || e == ENOTDIR) ? NoteRead::Kind::Missing
                                               : NoteRead::Kind::Unreadable;
    out.reason = fd.error().message();
    return out;
  }
  // One byte past the bound tells a note that is cut.
  auto head = nb_core::read_head(fd->get(), max_bytes + 1);
  if (!head) {
    out.kind = NoteRead::Kind::Unreadable;
    out.reason = head.error().message();
    return out;
  }
  std::string bytes = std::move(*head);
  out.cut = bytes.size() > max_bytes;
  if (out.cut) bytes.resize(max_bytes);
  // Must run before the UTF-8 check, or a cut inside a character would make a good note Unreadable
  // and so private.
  if (out.cut) drop_partial_tail(bytes);
  if (!nb_core::unicode::valid_utf8(bytes)) {
    out.kind = NoteRead::Kind::Unreadable;
    out.reason = "stream did not contain valid UTF-8";
    return out;
  }
  out.kind = NoteRead::Kind::Text;
  out.text = std::move(bytes);
  struct stat st {};
  // If this fails, links stays 0.
  if (::fstat(fd->get(), &st) == 0) out.links = st.st_nlink;
  if (auto real = nb_core::fd_path(fd->get()))
    if (auto rel = vault.relative(*real)) out.location = rel->generic_string();
  return out;
}

bool is_private(const NoteRead& note) {
  if (note.kind == NoteRead::Kind::Missing) return false;
  if (note.kind != NoteRead::Kind::Text) return true;
  auto [fm, body] = nb_vault::frontmatter::split_frontmatter(note.text);
  return fm && front_matter_marks_private(*fm);
}

}  // namespace nimbra::ki
