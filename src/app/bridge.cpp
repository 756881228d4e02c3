/*
 * Turns message text from the page into checked JSON and builds the texts that go back. A message
 * passes parse_message first, which also reports a repeated key; duplicate_key_message then words
 * the refusal from that report. Nothing here keeps state, so the numbering of channel messages is
 * up to the caller.
 */
#include "app/bridge.hpp"

#include <fmt/format.h>

#include "nb_core/strict_json.hpp"

namespace nimbra::bridge {

namespace {

using json = nlohmann::ordered_json;

// Writes compact text and replaces invalid UTF-8 with U+FFFD, where a plain dump would throw.
std::string lenient_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::expected<ParsedMessage, std::string> parse_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return std::unexpected(kMessageTooLarge);
  // The first repeated key is all the refusal names, so no more are kept.
  std::vector<nb_core::strict_json::KeyPath> repeats;
  auto value = nb_core::strict_json::parse_checked<json>(
      text, {.repeats = &repeats, .repeats_kept = 1, .max_depth = kMaxNesting});
  if (!value) {
    if (value.error().kind == nb_core::strict_json::FaultKind::TooDeep)
      return std::unexpected(fmt::format("bridge message nests deeper than {} levels", kMaxNesting));
    return std::unexpected("malformed bridge message");
  }
  std::optional<DuplicateKey> duplicate;
  if (!repeats.empty()) {
    // The path ends with the repeated key itself: for {"args":{"a":1,"a":2}} it is args, a, which
    // becomes where = [args] and key = a. The key is moved out before pop_back destroys its slot.
    auto& path = repeats.front();
    std::string key = std::move(path.back());
    path.pop_back();
    duplicate = DuplicateKey{std::move(path), std::move(key)};
  }
  return ParsedMessage{std::move(*value), std::move(duplicate)};
}

std::optional<std::string> duplicate_key_message(const json& message, const std::optional<DuplicateKey>& duplicate) {
  if (!duplicate) return std::nullopt;
  const auto& where = duplicate->where;
  std::string reason = fmt::format("duplicate field `{}`", duplicate->key);
  auto cmd = message.find("cmd");
  // With where = [args, note] the repeat lies inside the argument `note`, so where[1] is named;
  // with where = [args] the repeated key is itself the argument.
  if (message.value("kind", "") == "invoke" && cmd != message.end() && cmd->is_string() && !where.empty() &&
      where.front() == "args") {
    return commands::invalid_args_message(where.size() > 1 ? where[1] : duplicate->key, cmd->get<std::string>(),
                                          reason);
  }
  return "malformed bridge message: " + reason;
}

std::string reply_envelope(const commands::Reply& reply) {
  if (reply) {
    // The value is written in place, not copied into an envelope object first.
    static constexpr std::string_view head = "{\"ok\":true,\"value\":";
    std::string out(head);
    // A reply that already carries JSON text is spliced in as it stands, without another dump.
    if (auto text = commands::json_text_of(*reply)) {
      out.reserve(head.size() + text->size() + 1);
      out += *text;
      out.push_back('}');
      return out;
    }
    // The strict dump throws on invalid UTF-8; the started `out` is then dropped and a fresh error
    // envelope returned.
    try {
      out += reply->dump();
      out.push_back('}');
      return out;
    } catch (const json::type_error&) { return json{{"ok", false}, {"error", kInvalidUtf8}}.dump(); }
  }
  return lenient_dump(json{{"ok", false}, {"error", reply.error()}});
}

std::string event_message(std::string_view event, const json& payload) {
  return lenient_dump(json{{"kind", "event"}, {"event", event}, {"payload", payload}});
}

std::optional<ChannelRef> ChannelRef::from_json(const json& arg) {
  if (!arg.is_object()) return std::nullopt;
  auto id = arg.find("__nbChannel");
  auto load = arg.find("load");
  // The id must be a non-negative integer, so -1 or 1.5 gives nothing and the conversion to
  // uint64_t loses no digits.
  if (id == arg.end() || !id->is_number_unsigned() || load == arg.end() || !load->is_string()) return std::nullopt;
  return ChannelRef{load->get<std::string>(), id->get<uint64_t>()};
}

std::string channel_message(const ChannelRef& channel, uint64_t index, const json& message) {
  return lenient_dump(
      json{{"kind", "channel"}, {"load", channel.load}, {"id", channel.id}, {"index", index}, {"message", message}});
}

std::string channel_end(const ChannelRef& channel, uint64_t count) {
  return lenient_dump(json{{"kind", "channel"}, {"load", channel.load}, {"id", channel.id}, {"end", count}});
}

}  // namespace nimbra::bridge
