// ki_agent_message: the agent, which may call tools on the vault before it
// answers. Each provider is one entry of the agent route table.

#include <array>

#include "agent/agent.hpp"
#include "agent/cloud_rules.hpp"
#include "agent/daily_limit.hpp"
#include "agent/event_error.hpp"
#include "agent/local_agent.hpp"
#include "agent/local_dispatch.hpp"
#include "agent/privacy.hpp"
#include "agent/prompts.hpp"
#include "agent/stream_event.hpp"
#include "agent/vault_tools.hpp"
#include "commands/cc_route.hpp"
#include "commands/channel_arg.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ki_args.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "local_engine/local_engine.hpp"
#include "nb_core/log.hpp"
#include "providers/cancel.hpp"
#include "providers/cc_locate.hpp"
#include "providers/credentials.hpp"

namespace nimbra::ki {
namespace {

using commands::Call;
using commands::Reply;
using json = nlohmann::ordered_json;

// Used when the page sends no `maxTokens`.
constexpr uint32_t kDefaultMaxTokens = 4096;
constexpr const char* kNoVault = "Kein Vault geöffnet.";
constexpr const char* kNeedsAgentProvider =
    "Der Agent braucht \u201eClaude Code\u201c (oben wählen) oder ein Anthropic-Modell mit API-Key.";

using AgentError = EventError;

// Filled in two steps: the handler sets what the page sent, then `agent_answer` adds `root`,
// `sensitive` and, for cloud providers, `gate`. The routes get it as const and may rely on both
// steps being done.
struct AgentRequest {
  std::filesystem::path root;
  std::string model;
  std::vector<ChatMessage> messages;
  uint32_t max_tokens = kDefaultMaxTokens;
  std::optional<std::string> note_path;
  bool allow_edit = false;
  bool web_search = false;
  bool thinking = false;
  // The conversation holds text of a private note, as the page marked it.
  bool holds_private = false;
  // From the vault's settings: what the cloud models are denied, what the
  // local model's tools mark as private text.
  SensitiveRule sensitive;
  // Keeps its default for a provider that is not a cloud one. The two cloud routes pass it on to
  // their engines; the local route does not use it.
  RequestGate gate;
};

using AgentResult = std::expected<std::string, AgentError>;
using AgentRoute = AgentResult (*)(const AgentRequest&, const EventSink&, const CancelToken&);

// Fills the table slots of providers that have no agent, so that the lookup never meets an empty
// entry. The vault and privacy checks run earlier, so their errors come before this one.
AgentResult refuse(const AgentRequest&, const EventSink&, const CancelToken&) {
  return std::unexpected(AgentError::unavailable(kNeedsAgentProvider));
}

// Runs the tool loop against the Anthropic API. The key is resolved first, so a missing one ends
// the call before any request. System messages do not stay in the conversation: they are split off
// and become part of the agent's system prompt.
AgentResult anthropic_route(const AgentRequest& req, const EventSink& events, const CancelToken& cancel) {
  auto key = resolve_credential(KiProvider::Anthropic);
  if (!key) return std::unexpected(AgentError::from(key.error()));
  auto split = split_system(req.messages);
  json conversation = json::array();
  // `split.rest` holds pointers to messages, so `req.messages` must not change while they are
  // read.
  for (const ChatMessage* m : split.rest) conversation.push_back(json{{"role", m->role}, {"content", m->content}});
  commands::VaultDispatch tools(req.root, req.sensitive);
  // The callbacks hold `events` by reference and pass text and tool steps to the page while the
  // run is still going. They are valid only as long as this call.
  agent::AgentSinks sinks{[&](std::string_view t) { events.token(t); },
                          [&](std::string_view name, std::string_view detail) { events.tool(name, detail); },
                          [&](std::string_view name, std::string_view detail, std::string_view reason) {
                            events.tool_refused(name, detail, reason);
                          }};
  // The false says that no web search is offered: this route does not read `web_search`, nor
  // `thinking`.
  auto answer = agent::run(req.model, *key, prompts::agent_system(false, req.note_path, split.system),
                           std::move(conversation), req.max_tokens, tools, sinks, cancel, req.gate);
  if (!answer) return std::unexpected(AgentError::from(answer.error()));
  return std::move(*answer);
}

// The command-line agent on the vault, kept away from the private notes.
AgentResult claude_code_route(const AgentRequest& req, const EventSink& events, const CancelToken& cancel) {
  // Both things the engine cannot do without are settled before it starts: the program and the
  // list of private notes.
  auto program = cc_engine::locate_binary();
  if (!program) return std::unexpected(AgentError::unavailable(commands::kClaudeCodeNotFound));
  auto private_paths = commands::private_note_paths(req.root, req.sensitive);
  // An unknown list is not treated as an empty one. Starting with an empty list would open the
  // private notes to the agent.
  if (!private_paths) {
    nb_core::log::get("nimbra::ki")
        ->warn("private_note_paths: walk failed, agent not started error={}", private_paths.error());
    return std::unexpected(AgentError::unavailable(commands::kPrivateNotesUnknown));
  }
  // The conversation and the open note are folded into one prompt, and the vault root is handed
  // over with it. Editing needs `allow_edit`; since an absent argument counts as false, the agent
  // is read-only by default.
  cc_engine::RunRequest run{*program,
                            commands::build_cc_prompt(req.messages, req.note_path),
                            req.root,
                            prompts::claude_code_system(),
                            req.allow_edit ? cc_engine::EngineMode::Edit : cc_engine::EngineMode::ReadOnly,
                            std::move(*private_paths)};
  return commands::run_cc_engine(run, req.gate, events, cancel);
}

// The local engine as agent, the web tools with it when the request allows
// them; never gated by a private note.
AgentResult local_route(const AgentRequest& req, const EventSink& events, const CancelToken& cancel) {
  auto port = local_engine::ensure_running(cancel);
  // A cancel during the engine's start is not an error. The empty answer travels back as a
  // success, so the page receives `done` with "" instead of a failure message. This test must come
  // before the general one below.
  if (!port && cancel.cancelled()) return std::string();
  if (!port) return std::unexpected(AgentError::from(port.error()));
  auto split = split_system(req.messages);
  std::vector<ChatMessage> rest;
  // The local agent takes the messages themselves, while the split gives pointers, so they are
  // copied.
  for (const ChatMessage* m : split.rest) rest.push_back(*m);
  // `web_search` goes to the dispatcher, the system prompt and the tool list. The three must
  // agree, or the model would be told of tools it cannot call.
  commands::LocalDispatch tools(req.root, req.web_search, cancel, req.sensitive, req.holds_private);
  // One callback more than the Anthropic route for private text, and one for the model's thinking.
  local::AgentSinks sinks{[&](std::string_view t) { events.token(t); }, [&](std::string_view t) { events.thinking(t); },
                          [&](std::string_view name, std::string_view detail) { events.tool(name, detail); },
                          [&](std::string_view name, std::string_view detail, std::string_view reason) {
                            events.tool_refused(name, detail, reason);
                          },
                          [&] { events.private_text(); }};
  auto answer =
      local::run_agent(*port, prompts::agent_system(req.web_search, req.note_path, split.system), rest,
                       local::agent_tool_list(req.web_search), req.max_tokens, req.thinking, tools, sinks, cancel);
  if (!answer) return std::unexpected(AgentError::from(answer.error()));
  return std::move(*answer);
}

// Indexed by KiProvider.
constexpr std::array<AgentRoute, 6> kAgentRoutes = {
    claude_code_route, anthropic_route, refuse, refuse, refuse, local_route,
};

// Completes the request and picks the route. The order counts: the vault root is needed to read
// the rules, and the rules are needed to judge whether a cloud provider may see the conversation.
AgentResult agent_answer(const Call& c, KiProvider provider, AgentRequest& req, const EventSink& events,
                         const CancelToken& cancel) {
  auto root = c.state.vault_root();
  if (!root) return std::unexpected(AgentError::unavailable(kNoVault));
  req.root = *root;
  auto rules = cloud_rules(req.root);
  req.sensitive = std::move(rules.sensitive);
  // The refusal comes before the gate and the route, so a refused conversation reaches no
  // provider. The local engine skips both steps.
  if (is_cloud(provider)) {
    if (auto refusal = commands::cloud_refusal(c.state, req.holds_private, req.note_path, req.sensitive))
      return std::unexpected(std::move(*refusal));
    // Every model request of the run counts, not only the first.
    req.gate = daily_gate(rules.requests_per_day);
  }
  // The enum value is the index, so the table must keep the enum's order. A new provider needs its
  // entry in the same place; an array left short would hold a null pointer there.
  return kAgentRoutes[static_cast<size_t>(provider)](req, events, cancel);
}

}  // namespace

void register_agent_command(commands::Table& t) {
  // The reply is null whether the agent succeeds or fails; the outcome goes through the event
  // channel. Only bad arguments fail the call itself, and they do so before the run starts.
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
    // Absent means false, so the page has to send the mark for the conversation to count as
    // private.
    req.holds_private = c.args.opt<bool>("private").value_or(false);
    EventSink events(channel_arg(c, "onEvent"));

    // Must outlive the run, since its token is what the routes watch for a cancel.
    RunningRequest running;
    auto result = agent_answer(c, provider, req, events, running.token());
    if (result) {
      events.done(*result);
    } else {
      events.error(result.error().code, result.error().message);
    }
    // Sent after `done` and after `error` alike, so the page can wait for one closing event.
    events.end();
    return nullptr;
  });
}

}  // namespace nimbra::ki
