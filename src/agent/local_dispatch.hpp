#pragma once
// The tools of the agent over the local model engine: the five vault tools
// and, when the request allows the web, search_web and read_webpage.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "agent/agent_tools.hpp"
#include "agent/vault_tools.hpp"
#include "providers/cancel.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::commands {

inline constexpr const char* kWebOff = "Die Web-Suche ist in den KI-Einstellungen deaktiviert.";
inline constexpr const char* kWebThreadCrashed = "Web-Tool-Thread ist abgestürzt";
inline constexpr const char* kWebPrivate =
    "Die Web-Suche ist gesperrt: Die Unterhaltung enthält Text aus einer privaten Notiz.";

// The vault tools read the notes of sensitive projects under `rule` and mark
// them; once the conversation holds private text (it came so, or a tool
// handed the model some) the web tools are refused, so no query and no
// address carries any of it off the machine.
class LocalDispatch final : public ki::agent::ToolDispatch {
 public:
  // `cancel` is the request's; a web call it stops ends with an error outcome.
  LocalDispatch(std::filesystem::path root, bool web, const ki::CancelToken& cancel, ki::SensitiveRule rule = {},
                bool holds_private = false);
  ki::agent::ToolOutcome call(std::string_view name, const nlohmann::ordered_json& input) override;

 private:
  VaultDispatch vault_;
  bool web_;
  const ki::CancelToken& cancel_;
  bool holds_private_;
};

using WebOperation = std::function<std::expected<std::string, ki::KiError>()>;

// Runs one web operation on a thread of its own and waits for it: its text,
// or its error's display text flagged as an error; a fault inside it is
// kWebThreadCrashed.
ki::agent::ToolOutcome block_on_web(const WebOperation& op);

}  // namespace nimbra::commands
