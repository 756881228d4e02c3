#include "agent/note_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "agent/privacy_marker.hpp"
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
    if (part.starts_with('.') && part != ".") return true;
    start = end + 1;
  }
  return false;
}

NoteRead read_note(const nb_core::VaultDir& vault, const std::filesystem::path& abs, size_t max_bytes) {
  NoteRead out;
  auto fd = vault.open_file(abs, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    int e = fd.error().os_error();
    out.kind = e == EXDEV ? NoteRead::Kind::OutsideVault
               : (e == ENOENT || e == ENOTDIR) ? NoteRead::Kind::Missing
                                               : NoteRead::Kind::Unreadable;
    out.reason = fd.error().message();
    return out;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    out.kind = NoteRead::Kind::Unreadable;
    out.reason = nb_core::os_message(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.kind = NoteRead::Kind::Unreadable;
    out.reason = S_ISDIR(st.st_mode) ? nb_core::os_message(EISDIR) : "not a regular file";
    return out;
  }
  std::string bytes(max_bytes + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.kind = NoteRead::Kind::Unreadable;
      out.reason = nb_core::os_message(errno);
      return out;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.cut = got > max_bytes;
  bytes.resize(std::min(got, max_bytes));
  if (out.cut) drop_partial_tail(bytes);
  if (!nb_core::unicode::valid_utf8(bytes)) {
    out.kind = NoteRead::Kind::Unreadable;
    out.reason = "stream did not contain valid UTF-8";
    return out;
  }
  out.kind = NoteRead::Kind::Text;
  out.text = std::move(bytes);
  out.links = st.st_nlink;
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
