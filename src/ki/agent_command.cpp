// ki_agent_message: the agent, which may call tools on the vault before it
// answers. Each provider is one entry of the agent route table.

#include <array>

#include "app/channel.hpp"
#include "commands/dispatcher.hpp"
#include "commands/strict_args.hpp"
#include "ki/agent.hpp"
#include "ki/cancel.hpp"
#include "ki/cc_locate.hpp"
#include "ki/credentials.hpp"
#include "ki/ki_args.hpp"
#include "ki/ki_commands.hpp"
#include "ki/local_engine.hpp"
#include "ki/privacy.hpp"
#include "ki/prompts.hpp"
#include "ki/stream_event.hpp"
#include "ki/vault_tools.hpp"

namespace nimbra::ki {
namespace {

using commands::Call;
using commands::Reply;
using json = nlohmann::ordered_json;

// Stands in both for a request built without a limit and for a call that leaves out maxTokens.
constexpr uint32_t kDefaultMaxTokens = 4096;
constexpr const char* kNoVault = "Kein Vault geöffnet.";
constexpr const char* kNeedsAgentProvider =
    "Der Agent braucht \u201eClaude Code\u201c (oben wählen) oder ein Anthropic-Modell mit API-Key.";
constexpr const char* kAgentClaudeCodeMissing = "Claude Code is not installed or could not be found.";
constexpr const char* kAgentEngineMissing = "Der Claude-Code-Agent ist in dieser Version noch nicht verfügbar.";

// The final Error event of a request: a KiError's code and display text, or
// a message of the route's own that is sent as it stands.
struct AgentError {
  std::string code;
  std::string message;
  static AgentError from(const KiError& e) { return {std::string(e.kind()), e.message()}; }
};

// One agent call as the routes see it. The command handler fills everything from the arguments
// except root, which agent_answer sets once it knows a vault is open.
struct AgentRequest {
  std::filesystem::path root;
  std::string model;
  std::vector<ChatMessage> messages;
  uint32_t max_tokens = kDefaultMaxTokens;
  std::optional<std::string> note_path;
  bool allow_edit = false;
  bool web_search = false;
  bool thinking = false;
};

using AgentResult = std::expected<std::string, AgentError>;
using AgentRoute = AgentResult (*)(const AgentRequest&, const EventSink&, const CancelToken&);

// Serves the table entries 2, 3 and 4. It sends no event itself; the handler turns the returned
// error into one.
AgentResult refuse(const AgentRequest&, const EventSink&, const CancelToken&) {
  return std::unexpected(AgentError{"unavailable", kNeedsAgentProvider});
}

// Runs the tool-using conversation and returns the complete answer. Text and tool notices go out
// through the sinks while it runs, so the returned string is only needed for the closing done
// event. The key is resolved first, and a failure there ends the request before any tool access is
// set up.
AgentResult anthropic_route(const AgentRequest& req, const EventSink& events, const CancelToken& cancel) {
  auto key = resolve_credential(KiProvider::Anthropic);
  if (!key) return std::unexpected(AgentError::from(key.error()));
  // System text is separated because it goes into the agent's system prompt; the conversation
  // array carries only the remaining messages, in order.
  auto split = split_system(req.messages);
  json conversation = json::array();
  for (const ChatMessage* m : split.rest) conversation.push_back(json{{"role", m->role}, {"content", m->content}});
  // Tool calls act on this root, so the route must not run before agent_answer has set it.
  commands::VaultDispatch tools(req.root);
  // Both callbacks hold events by reference and are valid only during this call.
  agent::AgentSinks sinks{[&](std::string_view t) { events.token(t); },
                          [&](std::string_view name, std::string_view detail) { events.tool(name, detail); }};
  auto answer = agent::run(req.model, *key, prompts::agent_system(false, req.note_path, split.system),
                           std::move(conversation), req.max_tokens, tools, sinks, cancel);
  if (!answer) return std::unexpected(AgentError::from(answer.error()));
  return std::move(*answer);
}

// The command-line agent's engine comes with its own module; until then a
// found program cannot be run.
AgentResult claude_code_route(const AgentRequest&, const EventSink&, const CancelToken&) {
  // Both refusals carry the code "unavailable"; only the message tells a missing program from a
  // missing engine. The search may start a login shell, so this answer can take a while.
  if (!cc_engine::locate_binary()) return std::unexpected(AgentError{"unavailable", kAgentClaudeCodeMissing});
  return std::unexpected(AgentError{"unavailable", kAgentEngineMissing});
}

// The local engine's agent loop needs a running engine first.
AgentResult local_route(const AgentRequest&, const EventSink&, const CancelToken&) {
  // Reading the error without a check is valid because ensure_running fails on every call in this
  // build. Once it can return a port, this needs a success branch.
  auto port = local_engine::ensure_running();
  return std::unexpected(AgentError::from(port.error()));
}

// Indexed by KiProvider.
constexpr std::array<AgentRoute, 6> kAgentRoutes = {
    claude_code_route, anthropic_route, refuse, refuse, refuse, local_route,
};

// Checks in a fixed order: open vault, privacy, then the route. The provider's number is the table
// index, so 1 picks anthropic_route and 5 picks local_route; a new provider needs its entry at the
// matching position.
AgentResult agent_answer(const Call& c, KiProvider provider, AgentRequest& req, const EventSink& events,
                         const CancelToken& cancel) {
  auto root = c.state.vault_root();
  if (!root) return std::unexpected(AgentError{"unavailable", kNoVault});
  req.root = *root;
  // Has to come before the route, since the route sends the messages out. Providers that are not
  // cloud ones skip it, as do requests that name no note.
  if (is_cloud(provider) && req.note_path && commands::note_blocks_cloud(c.state, *req.note_path))
    return std::unexpected(AgentError::from(KiError::privacy_blocked()));
  return kAgentRoutes[static_cast<size_t>(provider)](req, events, cancel);
}

}  // namespace

void register_agent_command(commands::Table& t) {
  // The reply is null for success and failure alike. The page learns the outcome from the channel,
  // which gets one done or one error event and then the end event.
  t.add("ki_agent_message", [](const Call& c) -> Reply {
    auto provider = provider_arg(c.args, "provider");
    AgentRequest req;
    req.model = c.args.get<std::string>("model");
    req.messages = messages_arg(c.args, "messages");
    req.max_tokens = commands::opt_u32_arg(c.args, "maxTokens").value_or(kDefaultMaxTokens);
    req.note_path = c.args.opt<std::string>("notePath");
    req.allow_edit = c.args.opt<bool>("allowEdit").value_or(false);
    req.web_search = c.args.opt<bool>("webSearch").value_or(false);
    req.thinking = c.args.opt<bool>("thinking").value_or(false);
    EventSink events(channel_arg(c, "onEvent"));

    // Lives until the handler returns, so the token stays valid for the whole route call.
    RunningRequest running;
    auto result = agent_answer(c, provider, req, events, running.token());
    if (result) {
      events.done(*result);
    } else {
      events.error(result.error().code, result.error().message);
    }
    events.end();
    return nullptr;
  });
}

}  // namespace nimbra::ki
