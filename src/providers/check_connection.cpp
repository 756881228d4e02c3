/*
 * Checks one provider by resolving its key first and then taking the branch for its kind: a file
 * lookup, an on-device query, the local engine's registered probe or a single HTTP request. The
 * HTTP branches share probe, which treats any 2xx as success and leaves the wording of a failed
 * send to the caller's unsent function.
 */
#include "providers/check_connection.hpp"

#include "providers/cc_locate.hpp"
#include "providers/credentials.hpp"
#include "providers/endpoints.hpp"
#include "providers/http_client.hpp"
#include "providers/ondevice.hpp"
#include "providers/stream_parsers.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;

json ping() { return json::array({json{{"role", "user"}, {"content", "ping"}}}); }

// Sends the probe once; the body of a success is never read.
template <class Unsent>
std::expected<void, KiError> probe(http_client::Request req, Unsent unsent, const BillableGate& billable = {}) {
  // An empty gate allows the request; a refusal returns before the client is touched.
  if (billable)
    if (auto allowed = billable(); !allowed) return std::unexpected(std::move(allowed.error()));
  // Nothing trips this token and it is not registered with a RunningRequest, so cancel_running
  // does not reach a probe.
  CancelToken never;
  auto answer = http_client::client().open(req, never);
  if (!answer) return std::unexpected(unsent(answer.error()));
  if (answer->status() >= 200 && answer->status() <= 299) return {};
  return std::unexpected(
      classify_http(answer->status(), answer->read_prefix(kHttpBodyBytes), http_client::secrets_of(req)));
}

// A key that is no header value says so, as a chat with it would.
KiError network(const std::string& e) {
  return e == http_client::kKeyNotHeaderValue ? transfer_error(e) : KiError::network(e);
}

std::expected<void, KiError> unset_probe() { return std::unexpected(KiError::unavailable(kEngineMissing)); }

// Set at compile time, so a probe registered during start-up cannot be overwritten by a later
// initialiser. Until then LocalAi reports the engine as missing.
constinit LocalProbe local_probe = unset_probe;

}  // namespace

void set_local_probe(LocalProbe probe) { local_probe = probe; }

json anthropic_probe_body(const std::string& model) {
  return json{{"model", model}, {"max_tokens", 1}, {"messages", ping()}};
}

json openai_probe_body(const std::string& model) {
  json body{{"model", model}, {"messages", ping()}};
  // The name of the limit field depends on the model, so it is added by key after the fixed ones.
  body[std::string(openai::token_limit_field(model))] = 1;
  return body;
}

std::expected<void, KiError> check_connection(KiProvider provider, const std::string& model,
                                              const BillableGate& billable) {
  // Comes first so that a missing key is reported without asking the gate or sending anything;
  // providers without keys pass with an empty one.
  auto key = resolve_credential(provider);
  if (!key) return std::unexpected(std::move(key.error()));
  switch (provider) {
    case KiProvider::ClaudeCode:
      if (cc_engine::locate_binary()) return {};
      return std::unexpected(KiError::unavailable(kClaudeCodeMissing));
    case KiProvider::Anthropic:
      return probe({"POST", endpoints::anthropic_messages_url(), endpoints::anthropic_headers(*key),
                    anthropic_probe_body(model).dump()},
                   network, billable);
    case KiProvider::OpenAi:
      return probe(
          {"POST", endpoints::openai_chat_url(), endpoints::openai_headers(*key), openai_probe_body(model).dump()},
          network, billable);
    case KiProvider::AppleIntelligence:
      if (ondevice::available()) return {};
      return std::unexpected(KiError::unavailable(ondevice::kNotAvailable));
    case KiProvider::Ollama: {
      auto server = endpoints::ollama_server();
      // No gate here, as this request goes to the user's Ollama server and is not billed. The
      // lambda may capture by reference because probe finishes before server goes out of scope.
      return probe({"GET", server.base_url + "/api/tags", {}, {}}, [&](const std::string& e) {
        return KiError::unavailable(endpoints::ollama_unreachable(server, e));
      });
    }
    case KiProvider::LocalAi:
      return local_probe();
  }
  return {};
}

}  // namespace nimbra::ki
