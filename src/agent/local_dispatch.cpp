/*
 * Routes a tool call by its name: the two web tools are handled here, any other name goes to the
 * vault tools. Vault results feed `holds_private_`, which later web calls check, so the order of
 * calls decides whether the web is still open.
 */
#include "agent/local_dispatch.hpp"

#include <exception>
#include <optional>
#include <thread>

#include "agent/websearch.hpp"

namespace nimbra::commands {

using ki::agent::ToolOutcome;

// `cancel` is kept by reference, so the token must outlive this object.
LocalDispatch::LocalDispatch(std::filesystem::path root, bool web, const ki::CancelToken& cancel,
                             ki::SensitiveRule rule, bool holds_private)
    : vault_(std::move(root), std::move(rule), VaultDispatch::Sensitive::Mark),
      web_(web),
      cancel_(cancel),
      holds_private_(holds_private) {}

ToolOutcome LocalDispatch::call(std::string_view name, const nlohmann::ordered_json& input) {
  bool search = name == "search_web";
  if (!search && name != "read_webpage") {
    auto outcome = vault_.call(name, input);
    // Once true it stays true: a later result without private text does not reopen the web.
    holds_private_ = holds_private_ || outcome.private_text;
    return outcome;
  }
  if (!web_) return {kWebOff, true};
  if (holds_private_) return {kWebPrivate, true};
  const char* key = search ? "query" : "url";
  auto it = input.is_object() ? input.find(key) : input.end();
  if (!input.is_object() || it == input.end() || !it->is_string())
    return {std::string("Fehlendes Feld `") + key + "`.", true};
  std::string arg = it->get<std::string>();
  if (search) return block_on_web([&] { return ki::websearch::search(arg, cancel_); });
  return block_on_web([&] { return ki::websearch::read_page(arg, cancel_); });
}

ToolOutcome block_on_web(const WebOperation& op) {
  // Stays empty if `op` throws, which tells a crash from an ordinary error.
  std::optional<std::expected<std::string, ki::KiError>> result;
  try {
    std::thread worker([&] {
      // An exception leaving the thread's function would terminate the process.
      try {
        result.emplace(op());
      } catch (...) { result.reset(); }
    });
    worker.join();
  } catch (const std::system_error& e) { return {ki::KiError::unavailable(e.what()).message(), true}; }
  if (!result) return {kWebThreadCrashed, true};
  if (!*result) return {result->error().message(), true};
  return {std::move(**result), false};
}

}  // namespace nimbra::commands
