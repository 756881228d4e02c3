// ki_send_message, the plain streamed chat, and ki_cancel, which stops the
// answers running at that moment.

#include "agent/cloud_rules.hpp"
#include "agent/daily_limit.hpp"
#include "agent/event_error.hpp"
#include "agent/privacy.hpp"
#include "agent/stream_event.hpp"
#include "commands/cc_route.hpp"
#include "commands/channel_arg.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ki_args.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "local_engine/local_engine.hpp"
#include "providers/cancel.hpp"
#include "providers/cc_locate.hpp"
#include "providers/credentials.hpp"
#include "providers/stream_chat.hpp"

namespace nimbra::ki {
namespace {

using commands::Call;
using commands::Reply;

// Applies when the page sends no maxTokens; a number it does send is used instead, so 500 is
// passed on as 500.
constexpr uint32_t kDefaultMaxTokens = 2048;

// The conversation as one prompt to the command-line agent, every tool forbidden.
std::expected<std::string, EventError> claude_code_chat(const Call& c, const ChatRequest& req, const RequestGate& gate,
                                                        const EventSink& events, const CancelToken& cancel) {
  auto program = cc_engine::locate_binary();
  auto root = c.state.vault_root();
  // Both the program and a vault root are needed. With no vault open the page gets the same
  // not-found text as with no program installed, and no transcript is built.
  if (!program || !root) return std::unexpected(EventError::unavailable(commands::kClaudeCodeNotFound));
  auto chat = commands::build_engine_chat(req.messages);
  cc_engine::RunRequest run{
      *program, std::move(chat.transcript), *root, std::move(chat.system), cc_engine::EngineMode::Chat, {}};
  // The gate is handed on uncalled: nothing on this path has counted the request before this
  // point, and answer() returns the result without reaching its own gate call.
  return commands::run_cc_engine(run, gate, events, cancel);
}

// A cloud provider passes the privacy gate first and takes its place in the
// day's count right before its one request is sent.
std::expected<std::string, EventError> answer(const Call& c, KiProvider provider, ChatRequest req,
                                              const std::optional<std::string>& note_path, bool holds_private,
                                              const EventSink& events, const CancelToken& cancel) {
  // Stays empty for a provider that is not a cloud one, and the test before the request then skips
  // the day's count.
  RequestGate gate;
  if (is_cloud(provider)) {
    auto rules = cloud_rules(c.state.vault_root());
    // The refusal comes before the key is looked up and before the gate exists, so a refused chat
    // reads no credential and uses up none of the day's requests.
    if (auto refusal = commands::cloud_refusal(c.state, holds_private, note_path, rules.sensitive))
      return std::unexpected(std::move(*refusal));
    gate = daily_gate(rules.requests_per_day);
    if (provider == KiProvider::ClaudeCode) return claude_code_chat(c, req, gate, events, cancel);
  }
  auto key = resolve_credential(provider);
  if (!key) return std::unexpected(EventError::from(key.error()));
  req.api_key = std::move(*key);
  // Asked only once the key is there: a missing key returns above and costs no place in the day's
  // count.
  if (gate)
    if (auto allowed = gate(); !allowed) return std::unexpected(EventError::from(allowed.error()));
  // Both lambdas hold events by reference, so the sinks must not be kept or called after this
  // function returns.
  ChatSinks sinks{[&](std::string_view t) { events.token(t); }, [&](std::string_view t) { events.thinking(t); }};
  // Only this command hands the local engine its thinking switch and sink.
  auto text = provider == KiProvider::LocalAi ? local_engine::chat(req, sinks, cancel)
                                              : stream_chat(provider, req, sinks, cancel);
  if (!text) return std::unexpected(EventError::from(text.error()));
  return std::move(*text);
}

}  // namespace

void register_chat_commands(commands::Table& t) {
  t.add("ki_send_message", [](const Call& c) -> Reply {
    auto provider = provider_arg(c.args, "provider");
    ChatRequest req;
    req.model = c.args.get<std::string>("model");
    req.messages = messages_arg(c.args, "messages");
    req.max_tokens = commands::opt_u32_arg(c.args, "maxTokens").value_or(kDefaultMaxTokens);
    auto note_path = c.args.opt<std::string>("notePath");
    req.thinking = c.args.opt<bool>("thinking").value_or(false);
    const bool holds_private = c.args.opt<bool>("private").value_or(false);
    EventSink events(channel_arg(c, "onEvent"));

    // Stays alive until the handler returns, so it spans the whole answer and the closing events
    // too.
    RunningRequest running;
    auto result = answer(c, provider, std::move(req), note_path, holds_private, events, running.token());
    if (result) {
      events.done(*result);
    } else {
      // A failed answer reaches the page as an error event and not as a rejection. After done or
      // error, end() follows and the reply is null, so the reply alone does not tell success from
      // failure.
      events.error(result.error().code, result.error().message);
    }
    events.end();
    return nullptr;
  });

  // No argument names a request, so a caller cannot pick one answer to stop. The reply is null
  // even when nothing was running.
  t.add(
      "ki_cancel",
      [](const Call&) -> Reply {
        cancel_running();
        return nullptr;
      },
      commands::Mode::Inline);
}

}  // namespace nimbra::ki
