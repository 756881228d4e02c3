#include "nb_vault/tree.hpp"

#include "folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "nb_core/fd.hpp"
#include "nb_core/json_text.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/path_norm.hpp"

namespace nb_vault::tree {
namespace {

using folder_walk::ascii;
using folder_walk::kHeldLevels;
using folder_walk::open_subfolder;
using folder_walk::parent_again;

namespace fs = std::filesystem;
namespace jt = nb_core::json_text;

std::string display(const fs::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

std::optional<uint64_t> seconds_since_epoch(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

// The root's display name: its last component, NFC; the whole path's display
// text when it has none ("/", or a path ending in "..").
std::string root_name(const fs::path& root) {
  std::string_view s(root.native());
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  while (s.size() > 2 && s.ends_with("/.")) {
    s.remove_suffix(2);
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  }
  size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return display(root);
  return path_norm::component_nfc(last);
}

// The entry's own type (links not followed): the listing's d_type, else lstat.
std::optional<unsigned char> entry_type(int dfd, const char* name, unsigned char d_type) {
  if (d_type != DT_UNKNOWN) return d_type;
  struct stat st;
  if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_FIFO;  // some other kind; only "not file, folder or link" matters
}

// One folder's entries that the tree counts, their names kept in one buffer:
// a vault of a hundred thousand entries then costs no allocation per entry.
class Listing {
 public:
  struct Entry {
    size_t raw = 0, name = 0, key = 0;  // offsets in `bytes_`, each text NUL-terminated
    size_t raw_len = 0, name_len = 0, key_len = 0;
    unsigned char type = DT_UNKNOWN;  // DT_REG, DT_DIR, DT_LNK, or DT_FIFO for any other kind
  };

  // Reads the folder open at `dfd` (hidden names and entries of unreadable
  // type left out) and sorts it into display order. A listing that fails
  // ends there.
  void read(int dfd, std::vector<char>& buf) {
    bytes_.clear();
    entries_.clear();
    folder_walk::list_entries(dfd, buf, [&](std::string_view raw, unsigned char d_type) {
      Entry e;
      e.raw = put(raw, e.raw_len);
      // An ASCII name is its own NFC form and needs no copy of it.
      if (ascii(raw)) {
        e.name = e.raw;
        e.name_len = e.raw_len;
      } else {
        e.name = put(path_norm::component_nfc(raw), e.name_len);
      }
      const auto type = hidden_name(name(e)) ? std::nullopt : entry_type(dfd, raw.data(), d_type);
      if (!type) {
        bytes_.resize(e.raw);  // the texts of an entry not kept
        return;
      }
      e.type = *type;
      e.key = lower_key(name(e), e.key_len);
      entries_.push_back(e);
    });
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      const bool ra = a.type == DT_REG, rb = b.type == DT_REG;
      if (ra != rb) return !ra;
      return text(a.key, a.key_len) < text(b.key, b.key_len);  // compared as unsigned bytes
    });
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view name(const Entry& e) const { return text(e.name, e.name_len); }
  const char* raw(const Entry& e) const { return bytes_.data() + e.raw; }

 private:
  static bool hidden_name(std::string_view nfc_name) {
    return nfc_name.starts_with('.') || nfc_name == "node_modules" || nfc_name == "target";
  }

  std::string_view text(size_t at, size_t len) const { return std::string_view(bytes_).substr(at, len); }

  size_t put(std::string_view s, size_t& len) {
    const size_t at = bytes_.size();
    bytes_.append(s).push_back('\0');
    len = s.size();
    return at;
  }

  // The lower-cased form of `name` (in `bytes_`), an ASCII one mapped byte by byte.
  size_t lower_key(std::string_view name, size_t& len) {
    if (!ascii(name)) return put(nb_core::unicode::to_lower(name), len);
    const size_t from = name.data() - bytes_.data(), n = name.size();
    const size_t at = bytes_.size();
    bytes_.resize(at + n + 1);
    for (size_t i = 0; i < n; ++i) {
      const char c = bytes_[from + i];
      bytes_[at + i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    len = n;
    return at;
  }

  std::string bytes_;
  std::vector<Entry> entries_;
};

// Writes the tree's entries as it goes down, each node right after its
// comma, a folder before its children: the order of the flat reply.
class Walk {
 public:
  Walk(const Progress& progress, std::string& out) : progress_(progress), out_(out) {}

  // Lists the folder open at `dir` (identity `self`, vault-relative path
  // `rel_`) and returns its descriptor again, or an empty one when it was
  // let go and could not be found again (it was moved meanwhile): the walk
  // then ends at the nearest folder still held.
  nb_core::Fd walk(nb_core::Fd dir, const struct stat& self, size_t depth) {
    if (levels_.size() <= depth) levels_.emplace_back();
    Listing& listing = levels_[depth];
    listing.read(dir.get(), buf_);
    for (const Listing::Entry& e : listing.entries()) {
      const size_t rel_len = rel_.size();
      if (!rel_.empty()) rel_.push_back('/');
      rel_.append(listing.name(e));
      ++count_;
      if (progress_) progress_(count_, rel_);
      const char* raw = listing.raw(e);
      if (e.type == DT_LNK) {
        if (links_++ == 0) first_link_ = rel_;
      } else if (e.type == DT_REG) {
        struct stat st;
        const bool known = ::fstatat(dir.get(), raw, &st, AT_SYMLINK_NOFOLLOW) == 0;
        open_node("file", listing.name(e));
        out_ += ",\"markdown\":";
        jt::append_bool(out_, nb_core::vault_path::is_markdown_name(std::string_view(raw, e.raw_len)));
        out_ += ",\"size\":";
        jt::append_int(out_, known ? static_cast<uint64_t>(st.st_size) : uint64_t{0});
        close_node(known ? seconds_since_epoch(st) : std::nullopt);
      } else if (e.type == DT_DIR) {
        open_node("dir", listing.name(e));
        nb_core::Fd child = open_subfolder(dir.get(), raw);
        struct stat st;
        // What was opened is shown, not what was listed a moment before.
        if (child && ::fstat(child.get(), &st) == 0) {
          close_node(seconds_since_epoch(st));
          if (depth >= kHeldLevels) dir = nb_core::Fd();
          child = walk(std::move(child), st, depth + 1);
          if (!dir) dir = parent_again(child, self);
        } else {
          close_node(::fstatat(dir.get(), raw, &st, AT_SYMLINK_NOFOLLOW) == 0 ? seconds_since_epoch(st) : std::nullopt);
        }
      }
      rel_.resize(rel_len);
      if (!dir) return dir;
    }
    return dir;
  }

  uint64_t links() const { return links_; }
  const std::string& first_link() const { return first_link_; }

 private:
  // A node's opening up to its name, the entry's path being `rel_`.
  void open_node(std::string_view kind, std::string_view name) {
    if (nodes_++ > 0) out_.push_back(',');
    out_ += "{\"kind\":\"";
    out_ += kind;
    out_ += "\",\"path\":";
    jt::append_string(out_, rel_);
    out_ += ",\"name\":";
    jt::append_string(out_, name);
  }

  void close_node(std::optional<uint64_t> modified) {
    if (modified) {
      out_ += ",\"modified\":";
      jt::append_int(out_, *modified);
    }
    out_.push_back('}');
  }

  const Progress& progress_;
  std::string& out_;
  std::string rel_;
  uint64_t count_ = 0, nodes_ = 0, links_ = 0;
  std::string first_link_;
  std::vector<char> buf_;       // room for one folder's listing at a time
  std::deque<Listing> levels_;  // a deque: a deeper level never moves a shallower one
};

}  // namespace

nb_core::Result<std::string> list_tree_json(const fs::path& root, const Progress& progress) {
  // The root was handed over by the user: a link there is followed.
  nb_core::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!dir) {
    const int e = errno;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return nb_core::fail("not a directory: {}", display(root));
    return nb_core::fail(nb_core::Error(nb_core::os_message(e)).context("read_dir " + display(root)));
  }
  if (::fstat(dir.get(), &st) != 0) return nb_core::fail("not a directory: {}", display(root));

  std::string out = "{\"kind\":\"dir\",\"path\":\"\",\"name\":";
  jt::append_string(out, root_name(root));
  if (const auto modified = seconds_since_epoch(st)) {
    out += ",\"modified\":";
    jt::append_int(out, *modified);
  }
  out += ",\"entries\":[";
  Walk w(progress, out);
  w.walk(std::move(dir), st, 0);
  out += "]}";
  if (w.links() > 0)
    nb_core::log::get("nb_vault::tree")
        ->warn(
            "skipped {} symbolic link(s) in the tree — links are not followed, so their targets are not shown "
            "first={}",
            w.links(), w.first_link());
  return out;
}

}  // namespace nb_vault::tree
