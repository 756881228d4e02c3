#pragma once
// The line parsers of the three HTTP services' answer streams: server-sent
// events from the Anthropic Messages API and the OpenAI Chat Completions API,
// one JSON object per line from Ollama. Each maps one line (already cut from
// the body, trailing CR/LF removed) to what it carries; none keeps state.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "providers/ki_error.hpp"

namespace nimbra::ki {

struct StreamText {
  std::string text;  // may be empty
};
struct StreamSkip {};
struct StreamDone {};  // the provider's completion marker
using StreamItem = std::variant<StreamText, StreamSkip, StreamDone>;

using LineResult = std::expected<StreamItem, KiError>;

namespace anthropic {
// "content_block_delta" gives its text, "message_stop" the marker, "error" an
// Overloaded, RateLimit or Unavailable error.
LineResult parse_sse_line(std::string_view line);
}  // namespace anthropic

namespace openai {
// "[DONE]" is the marker; the first choice's delta content is the text; an
// error object is Unavailable with its message.
LineResult parse_sse_line(std::string_view line);
// "max_completion_tokens" for the o1/o3/o4 and gpt-5 models, else "max_tokens".
std::string_view token_limit_field(std::string_view model);
}  // namespace openai

namespace ollama {
// A string "error" fails, a non-empty message content is text, "done": true the marker.
LineResult parse_ndjson_line(std::string_view line);
}  // namespace ollama

}  // namespace nimbra::ki
