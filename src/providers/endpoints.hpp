#pragma once
// Where the assistant's HTTP services are and how a request to each is
// authorised. The cloud addresses come from NIMBRA_ANTHROPIC_BASE_URL and
// NIMBRA_OPENAI_BASE_URL (unset: the public HTTPS endpoints), the Ollama
// server's from OLLAMA_HOST ("host:port" or an http URL; unset: 127.0.0.1:11434).

#include <string>
#include <vector>

#include "providers/http_client.hpp"

namespace nimbra::ki::endpoints {

std::string anthropic_messages_url();
std::string openai_chat_url();

// "content-type", "x-api-key", "anthropic-version", in this order.
std::vector<http_client::Header> anthropic_headers(const std::string& key);
// "content-type" and the bearer token.
std::vector<http_client::Header> openai_headers(const std::string& key);
std::vector<http_client::Header> json_headers();

struct OllamaServer {
  std::string base_url;  // "http://host:port"
  std::string address;   // "host:port", as the unreachable message names it
};
OllamaServer ollama_server();

// "Ollama not reachable at {address}: {error}", the Unavailable text of a
// request that got no answer.
std::string ollama_unreachable(const OllamaServer& server, const std::string& error);

}  // namespace nimbra::ki::endpoints
