/*
 * Turns one line of an answer stream into text, a skip, the completion marker or an error. The
 * server-sent-event parsers first cut the payload out of a data line, while the newline-delimited
 * one reads the whole line as JSON. Fields are then looked up through helpers that give null for
 * an absent key or a wrong type, so an unexpected shape ends as a skip and not as an exception.
 * Text that is not JSON becomes a Parse error.
 */
#include "providers/stream_parsers.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::json;

// The payload of a "data:" line, trimmed; nothing for any other line.
std::optional<std::string_view> sse_payload(std::string_view line) {
  // The prefix is tested without a blank, and the trim takes one if present, so "data:x" and
  // "data: x" both give "x". Event names and the empty lines between events give nothing.
  if (!line.starts_with("data:")) return std::nullopt;
  auto payload = nb_core::unicode::trim_white(line.substr(5));
  if (payload.empty()) return std::nullopt;
  return payload;
}

// A key that occurs twice in one object is accepted here rather than failing the answer.
std::expected<json, KiError> parse_json(std::string_view text) {
  auto parsed = nb_core::strict_json::parse_as<json>(text, {.refuse_repeats = false});
  if (!parsed) return std::unexpected(KiError::parse(std::move(parsed.error())));
  return std::move(*parsed);
}

// v[key] when v is an object holding it, else nullptr.
const json* member(const json& v, const char* key) {
  // The pointer leads into `v`, so it is valid only while that JSON value lives; the parsers copy
  // the text into their result before it goes.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const json& v, const char* key) {
  const json* m = member(v, key);
  // The type test comes first because get_ref throws when the value is not a string.
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

namespace anthropic {

LineResult parse_sse_line(std::string_view line) {
  auto payload = sse_payload(line);
  if (!payload) return StreamSkip{};
  auto v = parse_json(*payload);
  if (!v) return std::unexpected(v.error());
  const std::string* type = string_member(*v, "type");
  if (!type) return StreamSkip{};
  if (*type == "content_block_delta") {
    const json* delta = member(*v, "delta");
    // Deltas of other kinds carry no "text" and are skipped, not treated as faults.
    const std::string* text = delta ? string_member(*delta, "text") : nullptr;
    if (!text) return StreamSkip{};
    return StreamText{*text};
  }
  if (*type == "message_stop") return StreamDone{};
  if (*type == "error") {
    const json* err = member(*v, "error");
    const std::string* message = err ? string_member(*err, "message") : nullptr;
    const std::string* kind = err ? string_member(*err, "type") : nullptr;
    // An error without a readable type, or of any other type, falls through to Unavailable.
    if (kind && *kind == "overloaded_error") return std::unexpected(KiError::overloaded(message ? *message : ""));
    if (kind && *kind == "rate_limit_error") return std::unexpected(KiError::rate_limit());
    return std::unexpected(KiError::unavailable(message ? *message : "Anthropic stream error"));
  }
  return StreamSkip{};
}

}  // namespace anthropic

namespace openai {

LineResult parse_sse_line(std::string_view line) {
  auto payload = sse_payload(line);
  if (!payload) return StreamSkip{};
  // Tested before parsing, since this word is not a JSON object and would not parse as one.
  if (*payload == "[DONE]") return StreamDone{};
  auto v = parse_json(*payload);
  if (!v) return std::unexpected(v.error());
  // A failure after the answer began comes as an error object in the stream.
  if (const json* err = member(*v, "error"); err && (err->is_object() || err->is_string())) {
    auto said = service_message(*payload);
    return std::unexpected(KiError::unavailable(said ? *said : "OpenAI stream error"));
  }
  const json* choices = member(*v, "choices");
  // The empty test guards the [0] below: indexing an empty const array is undefined.
  if (!choices || !choices->is_array() || choices->empty()) return StreamSkip{};
  const json* delta = member((*choices)[0], "delta");
  const std::string* content = delta ? string_member(*delta, "content") : nullptr;
  if (!content) return StreamSkip{};
  return StreamText{*content};
}

std::string_view token_limit_field(std::string_view model) {
  // Only ASCII letters are lowered, in a copy, so "GPT-5-mini" matches "gpt-5". The returned views
  // point at literals, not at this local.
  std::string lower(model);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view prefix : {"o1", "o3", "o4", "gpt-5"})
    if (std::string_view(lower).starts_with(prefix)) return "max_completion_tokens";
  return "max_tokens";
}

}  // namespace openai

namespace ollama {

LineResult parse_ndjson_line(std::string_view line) {
  if (nb_core::unicode::trim_white(line).empty()) return StreamSkip{};
  auto v = parse_json(line);
  if (!v) return std::unexpected(v.error());
  if (const std::string* err = string_member(*v, "error")) return std::unexpected(KiError::unavailable(*err));
  const json* message = member(*v, "message");
  const std::string* content = message ? string_member(*message, "content") : nullptr;
  // Empty content must fall through: a closing line such as {"message":{"content":""},"done":true}
  // would otherwise count as text and its marker be lost.
  if (content && !content->empty()) return StreamText{*content};
  if (const json* done = member(*v, "done"); done && done->is_boolean() && done->get<bool>()) return StreamDone{};
  return StreamSkip{};
}

}  // namespace ollama

}  // namespace nimbra::ki
