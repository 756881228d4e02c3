#pragma once
// The vocabulary of the assistant's providers: which service a request goes
// to and the messages of a conversation as the page sends them.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::ki {

// In this order; the first three are the cloud models that a private note
// must never reach.
enum class KiProvider { ClaudeCode, Anthropic, OpenAi, AppleIntelligence, Ollama, LocalAi };

inline constexpr std::array<std::string_view, 6> kProviderNames = {"claude-code",        "anthropic", "openai",
                                                                   "apple-intelligence", "ollama",    "local-ai"};

std::string_view provider_name(KiProvider p);
// Exact, case-sensitive match of one of the six names.
std::optional<KiProvider> provider_from_name(std::string_view name);
// The reader's refusal of any other value: "unknown variant `{value}`, expected one of …".
std::string unknown_provider_message(const nlohmann::ordered_json& value);
bool is_cloud(KiProvider p);

// The refusal of a provider whose engine was never plugged into this program.
inline constexpr const char* kEngineMissing = "kein Modul für diesen Anbieter geladen";

struct ChatMessage {
  std::string role;
  std::string content;
  std::vector<std::string> images;  // data URLs; only the local engine sends them on
};

// One message from the page: an object {"role", "content", "images"?} (other
// keys ignored, "images" never null) or an array [role, content, images?].
// Keys repeated in the page's JSON are refused earlier, by the bridge parser.
std::expected<ChatMessage, std::string> chat_message_from_json(const nlohmann::ordered_json& v);
// An array of them; the error names the first refused element's reason.
std::expected<std::vector<ChatMessage>, std::string> chat_messages_from_json(const nlohmann::ordered_json& v);

// The system text (every message whose role is exactly "system", joined by a
// blank line; absent when there is none) and the other messages in order.
struct SplitConversation {
  std::optional<std::string> system;
  std::vector<const ChatMessage*> rest;
};
SplitConversation split_system(const std::vector<ChatMessage>& messages);

}  // namespace nimbra::ki
