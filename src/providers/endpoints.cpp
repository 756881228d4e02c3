/*
 * Builds request URLs and header lists for the cloud services and works out where the Ollama
 * server listens. The environment is read again on each call, so a changed variable takes effect
 * with the next request. The third field of a header marks a value that carries a key; the HTTP
 * client goes by it when it words a refusal and when it lists the secrets of a request.
 */
#include "providers/endpoints.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace nimbra::ki::endpoints {
namespace {

constexpr const char* kAnthropicBase = "https://api.anthropic.com";
constexpr const char* kOpenAiBase = "https://api.openai.com";
constexpr const char* kOllamaDefault = "127.0.0.1:11434";
constexpr const char* kOllamaPort = "11434";

std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : std::string(fallback);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Whether "host[:port]" ends in a port (an IPv6 literal in brackets is a host).
bool has_port(std::string_view host_port) {
  // In "[::1]" the last colon stands before the bracket and belongs to the address; in "[::1]:80"
  // it stands after it and starts a port.
  auto colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return false;
  auto bracket = host_port.rfind(']');
  return bracket == std::string_view::npos || colon > bracket;
}

}  // namespace

std::string anthropic_messages_url() { return env_or("NIMBRA_ANTHROPIC_BASE_URL", kAnthropicBase) + "/v1/messages"; }
std::string openai_chat_url() { return env_or("NIMBRA_OPENAI_BASE_URL", kOpenAiBase) + "/v1/chat/completions"; }

std::vector<http_client::Header> anthropic_headers(const std::string& key) {
  return {{"content-type", "application/json"}, {"x-api-key", key, true}, {"anthropic-version", "2023-06-01"}};
}

std::vector<http_client::Header> openai_headers(const std::string& key) {
  return {{"content-type", "application/json"}, {"authorization", "Bearer " + key, true}};
}

std::vector<http_client::Header> json_headers() { return {{"content-type", "application/json"}}; }

OllamaServer ollama_server() {
  std::string host = env_or("OLLAMA_HOST", kOllamaDefault);
  std::string scheme = "http";
  if (auto sep = host.find("://"); sep != std::string::npos) {
    scheme = host.substr(0, sep);
    host.erase(0, sep + 3);
  }
  if (auto slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  // A value of slashes alone, or a URL with a path but no host, leaves nothing here.
  if (host.empty()) host = kOllamaDefault;
  if (!has_port(host)) host += std::string(":") + kOllamaPort;
  return {scheme + "://" + host, host};
}

std::string ollama_unreachable(const OllamaServer& server, const std::string& error) {
  return fmt::format("Ollama not reachable at {}: {}", server.address, error);
}

}  // namespace nimbra::ki::endpoints
