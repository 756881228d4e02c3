/*
 * Stores chats as Markdown files in a folder of the vault and converts them to and from the page's
 * JSON. `format` and `parse` are a pair: front matter first, then turns introduced by marker
 * lines, with look-alike lines in the content escaped on writing and restored on reading. The
 * public calls check the id before they build a path from it, then open the vault and work
 * relative to it. `save` also looks at the stored file, so that a chat once marked private stays
 * marked. The JSON half checks types by hand and reports the first problem as text.
 */
#include "agent/ki_chats.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

#include <fmt/format.h>

#include "app/value_text.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::ki_chats {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::ordered_json;
using nb_core::unicode::trim_white;

// Ids are ASCII, so this is also a byte count and leaves ample room for ".md" in a file name.
constexpr size_t kMaxIdChars = 80;
// The part of a refused role that its error message shows.
constexpr size_t kMaxRoleChars = 40;
// A chat is text a person wrote with a model; far larger is not a chat.
constexpr size_t kMaxChatBytes = 64u << 20;
// Enough of a chat file for its front matter, however long its title.
constexpr size_t kFrontMatterBytes = 64u << 10;
// `format` puts a marker on a line of its own; `parse` compares trimmed lines, so an indented
// marker still starts a turn.
constexpr std::string_view kUserMarker = "<!-- user -->";
constexpr std::string_view kAssistantMarker = "<!-- assistant -->";

// Relative to the vault root; `entry_path` is the one place that joins it to a full path.
const stdfs::path kChatDir = stdfs::path(".nimbra") / "ki-chats";

bool is_marker(std::string_view trimmed) { return trimmed == kUserMarker || trimmed == kAssistantMarker; }

// A trimmed line that is a marker behind one or more backslashes: a content
// line that was escaped when it was saved.
bool is_escaped_marker(std::string_view trimmed) {
  // Position 0 would mean no backslash at all, which is a real marker or ordinary text.
  const size_t n = trimmed.find_first_not_of('\\');
  return n != 0 && n != std::string_view::npos && is_marker(trimmed.substr(n));
}

// The lines of `text`: split at LF, a CR before the LF dropped, a last piece
// without LF kept when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The title goes between double quotes on one line without escaping, so characters that would
// break that form are replaced for good: Say "hi" is stored, and later read back, as Say 'hi'.
std::string clean_title(std::string_view title) {
  std::string out(title);
  std::replace(out.begin(), out.end(), '\n', ' ');
  // Other editors end a line at a CR as well.
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '"', '\'');
  return out;
}

// Writes one turn's text so that no line of it can pass for a marker. A line "<!-- user -->" gets
// a backslash before its '<', and a line that already has one gets a second. `parse` takes exactly
// one away, so both come back as they were.
void append_content(std::string& out, std::string_view content) {
  // Trailing white space would be lost on reading anyway, because `parse` trims each turn.
  content = nb_core::unicode::trim_white_end(content);
  for (size_t start = 0;;) {
    const size_t nl = content.find('\n', start);
    const std::string_view line = content.substr(start, nl == std::string_view::npos ? nl : nl - start);
    const std::string_view t = trim_white(line);
    if (is_marker(t) || is_escaped_marker(t)) {
      // The backslash goes right before the '<', after any indentation, which is where `parse`
      // looks for it. A marker contains a '<', so the search cannot fail here.
      const size_t lt = line.find('<');
      out.append(line.substr(0, lt)).append("\\").append(line.substr(lt));
    } else {
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
}

std::unexpected<nb_core::Error> invalid_id() { return nb_core::fail(std::string(kInvalidId)); }

// What `format` cannot write so that it reads back as it was given: a time
// stamp with a line break would start a front-matter line of its own (a
// forged key, a turn after a forged closing line), and a role other than the
// two markers would come back as another one. The reason, or none.
std::optional<std::string> unwritable(const ChatConversation& chat) {
  // The title is not in this list because `clean_title` already turns its line breaks into blanks.
  const std::pair<const char*, const std::string*> stamps[] = {{"createdAt", &chat.created_at},
                                                               {"updatedAt", &chat.updated_at}};
  for (const auto& [key, value] : stamps)
    if (value->find_first_of("\r\n") != std::string::npos)
      return fmt::format("Chat nicht gespeichert: {} enthält einen Zeilenumbruch", key);
  // `format` writes the user marker for any role but "assistant", so a role such as "system" would
  // silently turn into "user" without this check.
  for (const auto& turn : chat.turns)
    if (turn.role != "user" && turn.role != "assistant")
      return fmt::format("Chat nicht gespeichert: unbekannte Rolle „{}“", ki::first_chars(turn.role, kMaxRoleChars));
  return std::nullopt;
}

// The whole chat file as UTF-8 text; a folder, a pipe or an oversized file
// fails, as does text that is not UTF-8.
nb_core::Result<std::string> read_text(const nb_core::VaultDir& vault, const stdfs::path& rel) {
  auto fd = nb_core::open_regular(vault, rel);
  if (!fd) return nb_core::fail(std::move(fd.error()));
  auto bytes = nb_core::read_limited(fd->get(), kMaxChatBytes);
  if (!bytes) return nb_core::fail(std::move(bytes.error()));
  // Checked here so that `parse` and the JSON built from its result get text that is valid
  // throughout.
  if (!nb_core::unicode::valid_utf8(*bytes)) return nb_core::fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Whether the stored chat `id` is marked as holding private text: its front
// matter, which `format` writes first, read from the file's start. A file
// that cannot be read holds no mark that could be kept.
bool stored_private(const nb_core::VaultDir& vault, const std::string& id) {
  auto fd = nb_core::open_regular(vault, kChatDir / (id + ".md"));
  if (!fd) return false;
  std::string head(kFrontMatterBytes, '\0');
  size_t got = 0;
  // A single read may return less than asked for, so it repeats until the buffer is full or the
  // file ends. An interrupted call is retried; another error ends the loop with what has arrived.
  while (got < head.size()) {
    ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  // The cut may fall in the middle of a turn, which does no harm: just the mark from the front
  // matter is used, and the turns are thrown away.
  return parse(id, head).holds_private;
}

// --- the page's forms ---

std::expected<std::string, std::string> read_string(const json& v) {
  if (!v.is_string()) return std::unexpected(commands::invalid_type_message(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> read_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(commands::invalid_type_message(v, "a boolean"));
  return v.get<bool>();
}

// Accepts a turn as an object with named fields or as a two-element array in the order role,
// content. An object's further keys are ignored. The role may be any string here; `save` is where
// unknown ones are refused.
std::expected<ChatTurn, std::string> turn_from_json(const json& v) {
  ChatTurn t;
  const json* role = nullptr;
  const json* content = nullptr;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected(fmt::format("invalid length {}, expected struct ChatTurn with 2 elements", v.size()));
    role = &v[0];
    content = &v[1];
  } else if (v.is_object()) {
    auto r = v.find("role");
    if (r == v.end()) return std::unexpected(std::string("missing field `role`"));
    auto c = v.find("content");
    if (c == v.end()) return std::unexpected(std::string("missing field `content`"));
    role = &*r;
    content = &*c;
  } else {
    return std::unexpected(commands::invalid_type_message(v, "struct ChatTurn"));
  }
  auto r = read_string(*role);
  if (!r) return std::unexpected(r.error());
  auto c = read_string(*content);
  if (!c) return std::unexpected(c.error());
  t.role = std::move(*r);
  t.content = std::move(*c);
  return t;
}

std::expected<std::vector<ChatTurn>, std::string> turns_from_json(const json& v) {
  if (!v.is_array()) return std::unexpected(commands::invalid_type_message(v, "a sequence"));
  std::vector<ChatTurn> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One bad turn fails the whole list, so a chat is not taken over with turns missing.
    auto t = turn_from_json(e);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

// The permitted characters include neither a dot nor a slash, so an id such as "../x" is refused
// and a path built from an accepted one stays directly in the chat folder.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdChars) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<stdfs::path> entry_path(const stdfs::path& root, std::string_view id) {
  if (!valid_id(id)) return std::nullopt;
  return root / kChatDir / (std::string(id) + ".md");
}

// Writes the file's text in the shape `parse` expects. It does not check its input: `save` calls
// `unwritable` first, because the time stamps go in unquoted and as they stand.
std::string format(const ChatConversation& chat) {
  std::string out = "---\n";
  out += fmt::format("title: \"{}\"\n", clean_title(chat.title));
  out += fmt::format("created: {}\n", chat.created_at);
  out += fmt::format("updated: {}\n", chat.updated_at);
  out += fmt::format("thinking: {}\n", chat.thinking);
  out += fmt::format("web: {}\n", chat.web);
  if (chat.holds_private) out += "private: true\n";
  out += "---\n";
  for (const auto& turn : chat.turns) {
    // Every turn is a blank line, its marker line, its text and a line feed. The blank line after
    // the previous turn is not part of that turn, since `parse` trims it off.
    out += '\n';
    out += turn.role == "assistant" ? kAssistantMarker : kUserMarker;
    out += '\n';
    append_content(out, turn.content);
    out += '\n';
  }
  return out;
}

// The first matching line wins. For the key "title", the line title: "Plan: B" gives Plan: B,
// because just the colon right after the key separates.
std::optional<std::string> fm_value(std::string_view front_matter, std::string_view key) {
  for (std::string_view line : split_lines(front_matter)) {
    // Asking for the colon at once keeps "web" from matching "website: x"; a line that ends with
    // the key yields an empty piece here and is skipped too.
    if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") continue;
    std::string_view value = trim_white(line.substr(key.size() + 1));
    // The length test keeps a lone quotation mark from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// Reads a chat leniently and has no failure result: missing keys get fallbacks, and text it cannot
// assign to a turn is left out. Damaged or hand-edited files therefore still give a chat, possibly
// one without turns.
ChatConversation parse(std::string_view id, std::string_view text) {
  std::string_view front_matter, body = text;
  if (text.starts_with("---\n")) {
    const std::string_view rest = text.substr(4);
    // The search starts behind the opening line, and 5 is the length of the closing line with both
    // its line feeds.
    if (size_t end = rest.find("\n---\n"); end != std::string_view::npos) {
      front_matter = rest.substr(0, end);
      body = rest.substr(end + 5);
    } else if (end = rest.find("\n---"); end != std::string_view::npos) {
      // Reached when the closing dashes are not directly followed by a line feed, for example when
      // the file ends there.
      front_matter = rest.substr(0, end);
      body = rest.substr(end + 4);
    } else {
      // Without a closing line nothing counts as front matter, so the title becomes "Chat" and the
      // mark is off, while the text is still searched for turns.
      body = rest;
    }
  }

  ChatConversation chat;
  chat.id = std::string(id);
  chat.title = fm_value(front_matter, "title").value_or("Chat");
  chat.created_at = fm_value(front_matter, "created").value_or("");
  chat.updated_at = fm_value(front_matter, "updated").value_or("");
  // Anything but the exact text "true", a missing key included, reads as off.
  chat.thinking = fm_value(front_matter, "thinking") == "true";
  chat.web = fm_value(front_matter, "web") == "true";
  chat.holds_private = fm_value(front_matter, "private") == "true";

  // Unset until the first marker, so `close` drops any text that stands before it.
  std::optional<std::string> role;
  std::string content;
  bool first_line = true;
  auto close = [&] {
    if (role) {
      // A turn with nothing but white space is dropped, so an empty turn that was saved does not
      // come back.
      std::string_view t = trim_white(content);
      if (!t.empty()) chat.turns.push_back({*role, std::string(t)});
    }
    content.clear();
    first_line = true;
  };
  for (std::string_view line : split_lines(body)) {
    const std::string_view t = trim_white(line);
    if (is_marker(t)) {
      // A marker ends the turn before it, so that turn must be stored under its old role before
      // the new role is set.
      close();
      role = std::string(t == kAssistantMarker ? "assistant" : "user");
      continue;
    }
    // Line feeds go between lines, not after them; the flag is needed because an empty first line
    // leaves `content` empty as well.
    if (!first_line) content += '\n';
    first_line = false;
    if (is_escaped_marker(t)) {
      // Removes the one character before the '<', which the test above has shown to be a
      // backslash. With two backslashes before a marker, one remains.
      const size_t lt = line.find('<');
      content.append(line.substr(0, lt - 1)).append(line.substr(lt));
    } else {
      content.append(line);
    }
  }
  // The last turn has no marker after it, so it is closed here.
  close();
  return chat;
}

// Leaves out whatever it cannot open or read instead of failing; a vault without a chat folder
// gives an empty list. Each file is read whole and parsed, so the cost grows with the length of
// the chats and not just with their number.
std::vector<ChatMeta> list(const stdfs::path& root) {
  std::vector<ChatMeta> out;
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return out;
  auto entries = vault->list(kChatDir);
  if (!entries) return out;
  for (const auto& entry : *entries) {
    const stdfs::path name(entry.name);
    if (name.extension() != ".md") continue;
    const std::string id = name.stem().string();
    if (!nb_core::unicode::valid_utf8(id)) continue;
    auto text = read_text(*vault, kChatDir / name);
    if (!text) continue;
    auto chat = parse(id, *text);
    out.push_back({chat.id, std::move(chat.title), std::move(chat.updated_at)});
  }
  // Stamps are compared as text, which puts the newest first as long as they share a sortable form
  // such as "2025-03-02T10:00". Chats without a stamp come last, and equal ones keep the folder's
  // listing order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ChatMeta& a, const ChatMeta& b) { return a.updated_at > b.updated_at; });
  return out;
}

nb_core::Result<ChatConversation> read(const stdfs::path& root, std::string_view id) {
  if (!valid_id(id)) return invalid_id();
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail(std::move(vault.error()));
  auto text = read_text(*vault, kChatDir / (std::string(id) + ".md"));
  if (!text) return nb_core::fail(std::move(text.error()));
  return parse(id, *text);
}

// Validates first, so a refused chat touches nothing on disk. The new text goes to a temporary
// file in the chat folder and is committed under the chat's name after it is written in full, so a
// failed write leaves the stored chat as it was.
nb_core::Status save(const stdfs::path& root, const ChatConversation& chat) {
  if (!valid_id(chat.id)) return invalid_id();
  if (auto why = unwritable(chat)) return nb_core::fail(std::move(*why));
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail(std::move(vault.error()));
  ChatConversation marked;
  // The mark can be added but not taken back by saving: if the file says "private: true" and the
  // page sends the chat without it, a marked copy is written. The file is read only when the
  // incoming chat lacks the mark.
  if (!chat.holds_private && stored_private(*vault, chat.id)) {
    marked = chat;
    marked.holds_private = true;
  }
  // `marked` keeps its unset flag unless the copy above was made, so the flag also tells which of
  // the two to write.
  const std::string bytes = format(marked.holds_private ? marked : chat);
  if (auto made = vault->mkdirs(kChatDir); !made) return made;
  auto tmp = vault->create_temp(kChatDir);
  if (!tmp) return nb_core::fail(std::move(tmp.error()));
  const stdfs::path tmp_path = tmp->path();
  nb_core::Status done = nb_core::fs::write_all(tmp->fd(), bytes);
  if (done) done = tmp->commit(*vault, kChatDir / (chat.id + ".md"));
  // The result of the clean-up is dropped on purpose, so the caller sees the error that stopped
  // the save.
  if (!done) (void)vault->unlink(tmp_path);
  return done;
}

// Removing a chat that is not there counts as success, so a repeated call does no harm.
nb_core::Status remove(const stdfs::path& root, std::string_view id) {
  if (!valid_id(id)) return invalid_id();
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail(std::move(vault.error()));
  const stdfs::path rel = kChatDir / (std::string(id) + ".md");
  if (auto st = vault->lstat(rel); !st) {
    // Copied out before the error is moved into the result. ENOTDIR means that part of the path is
    // not a folder, so the chat cannot exist either.
    const int e = st.error().os_error();
    if (e == ENOENT || e == ENOTDIR) return {};
    return nb_core::fail(std::move(st.error()));
  }
  return vault->unlink(rel);
}

json to_json(const ChatConversation& chat) {
  json turns = json::array();
  for (const auto& t : chat.turns) turns.push_back(json{{"role", t.role}, {"content", t.content}});
  json out{{"id", chat.id},
           {"title", chat.title},
           {"createdAt", chat.created_at},
           {"updatedAt", chat.updated_at},
           {"thinking", chat.thinking},
           {"web", chat.web},
           {"turns", std::move(turns)}};
  // Only a marked chat says so: an unmarked one reads as it always did.
  if (chat.holds_private) out["private"] = true;
  return out;
}

json to_json(const ChatMeta& meta) {
  return json{{"id", meta.id}, {"title", meta.title}, {"updatedAt", meta.updated_at}};
}

// Takes an object with named fields or an array of exactly seven values in the order of `kKeys`.
// The code below addresses the fields by position, so a change to the key order must be carried
// through to all the index numbers.
std::expected<ChatConversation, std::string> conversation_from_json(const json& v) {
  static constexpr std::array<const char*, 7> kKeys = {"id",       "title", "createdAt", "updatedAt",
                                                       "thinking", "web",   "turns"};
  // Points into `v` and copies nothing. An entry stays null just for a missing "thinking" or
  // "web", so the other entries can be dereferenced unchecked.
  std::array<const json*, 7> fields{};
  if (v.is_array()) {
    if (v.size() != kKeys.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected struct ChatConversation with 7 elements", v.size()));
    for (size_t i = 0; i < kKeys.size(); ++i) fields[i] = &v[i];
  } else if (v.is_object()) {
    for (size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(kKeys[i]);
      // Positions 4 and 5 are "thinking" and "web", which may be absent.
      const bool optional = i == 4 || i == 5;
      if (it == v.end() && !optional) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
      if (it != v.end()) fields[i] = &*it;
    }
  } else {
    return std::unexpected(commands::invalid_type_message(v, "struct ChatConversation"));
  }
  ChatConversation chat;
  // In the order of the first four keys, so that index i means the same field in both arrays.
  std::string* strings[] = {&chat.id, &chat.title, &chat.created_at, &chat.updated_at};
  for (size_t i = 0; i < 4; ++i) {
    auto s = read_string(*fields[i]);
    if (!s) return std::unexpected(s.error());
    *strings[i] = std::move(*s);
  }
  bool* switches[] = {&chat.thinking, &chat.web};
  for (size_t i = 0; i < 2; ++i) {
    // An absent switch keeps the struct's own default; a present one with the value null is an
    // error, as it is no boolean.
    if (!fields[4 + i]) continue;
    auto b = read_bool(*fields[4 + i]);
    if (!b) return std::unexpected(b.error());
    *switches[i] = *b;
  }
  auto turns = turns_from_json(*fields[6]);
  if (!turns) return std::unexpected(turns.error());
  chat.turns = std::move(*turns);
  // The array form has no place for this key, so just an object can set the mark. When it is
  // absent, `save` can still restore it from the stored file.
  if (v.is_object())
    if (auto it = v.find("private"); it != v.end()) {
      auto b = read_bool(*it);
      if (!b) return std::unexpected(b.error());
      chat.holds_private = *b;
    }
  return chat;
}

}  // namespace nimbra::ki_chats
