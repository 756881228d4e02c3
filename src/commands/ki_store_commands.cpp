// The assistant's stored chats (ki_chat_list, ki_chat_read, ki_chat_save,
// ki_chat_delete), its word list (ki_dictionary_words, ki_dictionary_add)
// and image attachments (read_image_data_url). All reject with plain message
// strings.

#include "agent/image_attachment.hpp"
#include "agent/ki_chats.hpp"
#include "agent/ki_dictionary.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"

namespace nimbra::ki {
namespace {

using commands::Call;
using commands::Reply;
using json = nlohmann::ordered_json;

// Rejects with a JSON value that is just the message string, the same shape as the kNoVault
// refusals below.
Reply message(const nb_core::Error& e) { return std::unexpected(json(e.message())); }

// Throws ArgError under the argument's own key when the JSON is no valid conversation.
// ki_chat_save calls it first, so a malformed chat is reported even with no vault open and nothing
// is written.
ki_chats::ChatConversation chat_arg(const commands::Args& args, std::string_view key) {
  auto chat = ki_chats::conversation_from_json(args.get<json>(key));
  if (!chat) throw commands::ArgError(std::string(key), chat.error());
  return std::move(*chat);
}

}  // namespace

void register_store_commands(commands::Table& t) {
  // The chat commands copy the root and do their file work outside the
  // vault lock, so a long save never holds up other vault commands.
  t.add("ki_chat_list", [](const Call& c) -> Reply {
    // Starts as an empty array, so with no vault open the page gets [] as a normal reply. Reading,
    // saving and deleting reject with kNoVault in that case.
    json out = json::array();
    if (auto root = c.state.vault_root())
      for (const auto& meta : ki_chats::list(*root)) out.push_back(ki_chats::to_json(meta));
    return out;
  });
  t.add("ki_chat_read", [](const Call& c) -> Reply {
    auto id = c.args.get<std::string>("id");
    // Since this is a copy, the read goes to the folder that was open at this moment, even if
    // another vault is opened while it runs.
    auto root = c.state.vault_root();
    if (!root) return std::unexpected(json(ki_chats::kNoVault));
    auto chat = ki_chats::read(*root, id);
    if (!chat) return message(chat.error());
    return ki_chats::to_json(*chat);
  });
  t.add("ki_chat_save", [](const Call& c) -> Reply {
    auto chat = chat_arg(c.args, "chat");
    auto root = c.state.vault_root();
    if (!root) return std::unexpected(json(ki_chats::kNoVault));
    if (auto saved = ki_chats::save(*root, chat); !saved) return message(saved.error());
    return nullptr;
  });
  t.add("ki_chat_delete", [](const Call& c) -> Reply {
    auto id = c.args.get<std::string>("id");
    auto root = c.state.vault_root();
    if (!root) return std::unexpected(json(ki_chats::kNoVault));
    if (auto removed = ki_chats::remove(*root, id); !removed) return message(removed.error());
    return nullptr;
  });

  // Unlike the chat commands, the two dictionary commands do their file work inside with_vault,
  // through the open vault's own dir, and so hold the vault lock until it is done.
  t.add("ki_dictionary_words", [](const Call& c) -> Reply {
    return commands::to_reply(c.state.with_vault([](OpenVault& v) -> nb_core::Result<json> {
      return json(commands::read_ki_dictionary(v.dir, commands::ki_dictionary_path()));
    }));
  });
  t.add("ki_dictionary_add", [](const Call& c) -> Reply {
    auto word = c.args.get<std::string>("word");
    return commands::to_reply(
        c.state.with_vault([&](OpenVault& v) { return commands::add_ki_dictionary_word(v.dir, word); }));
  });

  t.add("read_image_data_url", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto url = read_image_data_url(c.state, path);
    if (!url) return message(url.error());
    // Moved, not copied: a data URL carries the whole image as text and can be long.
    return json(std::move(*url));
  });
}

}  // namespace nimbra::ki
