#pragma once
// The assistant's stored conversations: one Markdown file per chat in
// `.nimbra/ki-chats` under the vault root, readable in any editor — a front
// matter with the title, time stamps and switches, then each turn behind an
// HTML comment that names its role.
//
// Every operation works on a copy of the vault root through a directory
// layer of its own, so chat files are reached only beneath the vault and a
// chat folder that is a link out of it is neither read nor written. Errors
// are plain German or operating-system messages for the page.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nimbra::ki_chats {

inline constexpr const char* kInvalidId = "ungültige Chat-ID";
inline constexpr const char* kNoVault = "kein Vault offen";

struct ChatTurn {
  std::string role;
  std::string content;
};

struct ChatConversation {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  bool thinking = false;
  bool web = false;
  std::vector<ChatTurn> turns;
  // The chat holds text of a private note: no cloud model may get it.
  bool holds_private = false;
};

struct ChatMeta {
  std::string id;
  std::string title;
  std::string updated_at;
};

// Whether `id` is 1 to 80 ASCII letters, digits, '-' or '_'.
bool valid_id(std::string_view id);

// `<root>/.nimbra/ki-chats/<id>.md`, or none when the id is not valid.
std::optional<std::filesystem::path> entry_path(const std::filesystem::path& root, std::string_view id);

// Every readable chat file's id, title and update time, newest first
// (byte order of the time stamps, ties in directory order, an empty time
// last). Never fails: an unreadable folder lists nothing, an unreadable file
// is left out.
std::vector<ChatMeta> list(const std::filesystem::path& root);

// The chat of `id`; fails with kInvalidId or the system's text.
nb_core::Result<ChatConversation> read(const std::filesystem::path& root, std::string_view id);

// Replaces the chat file of `chat.id` whole with `format(chat)`, through an
// exclusive temporary file of its own, so saves of one id at the same time
// leave one complete save and no temporary file. The previous file stays
// when anything fails. A chat stored as holding private text keeps that mark
// whatever a save says: the text is in it for good.
nb_core::Status save(const std::filesystem::path& root, const ChatConversation& chat);

// Removes the chat file of `id`; a chat that does not exist is success.
nb_core::Status remove(const std::filesystem::path& root, std::string_view id);

// The bytes of a chat file. A content line that would read as a turn marker
// gets one more backslash before its '<'; `parse` takes it away again.
std::string format(const ChatConversation& chat);

// A chat file's text as a conversation named `id`; never fails.
ChatConversation parse(std::string_view id, std::string_view text);

// The trimmed value of the first line of `front_matter` that begins with
// `key` and ':', one pair of surrounding double quotes removed.
std::optional<std::string> fm_value(std::string_view front_matter, std::string_view key);

// The page's forms, keys in the order the page is answered in; a chat that
// holds private text has "private": true last.
nlohmann::ordered_json to_json(const ChatConversation& chat);
nlohmann::ordered_json to_json(const ChatMeta& meta);
// The page's conversation: an object (id, title, createdAt, updatedAt and
// turns required; thinking, web and private optional) or the array of its
// seven values; each turn an object {role, content} or a pair. The error is
// the reader's refusal.
std::expected<ChatConversation, std::string> conversation_from_json(const nlohmann::ordered_json& v);

}  // namespace nimbra::ki_chats
