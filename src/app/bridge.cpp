#include "app/bridge.hpp"

#include <unordered_map>

#include <fmt/format.h>

namespace nimbra::bridge {

namespace {

using json = nlohmann::ordered_json;

std::string lenient_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Builds the value from the parser's events, as the library's own builder
// does, and stops the parse at the first container beyond kMaxNesting.
class Builder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    auto& level = stack_.back();
    auto [at, fresh] = level.keys.try_emplace(k, level.value->size());
    if (!fresh && !duplicate) duplicate = DuplicateKey{std::vector<std::string>(where_.begin() + 1, where_.end()), k};
    member_ = at->second;
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json root;
  bool too_deep = false;
  std::optional<DuplicateKey> duplicate;

 private:
  // The place of the next value: the root, the end of an array or the current key.
  // Members are appended in the order they come; a repeated key overwrites its
  // first place, found through the level's key index rather than a scan.
  json& slot() {
    if (stack_.empty()) return root;
    json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return parent.back();
    }
    auto& members = parent.get_ref<json::object_t&>();
    if (member_ == members.size()) members.emplace_back(key_, nullptr);
    return (members.begin() + static_cast<std::ptrdiff_t>(member_))->second;
  }
  std::string slot_name() const {
    if (stack_.empty()) return {};
    const json& parent = *stack_.back().value;
    return parent.is_array() ? std::to_string(parent.size()) : key_;
  }
  bool put(json v) {
    slot() = std::move(v);
    return true;
  }
  bool open(json container) {
    if (stack_.size() >= kMaxNesting) {
      too_deep = true;
      return false;
    }
    where_.push_back(slot_name());
    json& s = slot();
    s = std::move(container);
    stack_.push_back({&s, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    where_.pop_back();
    return true;
  }

  struct Level {
    json* value;
    std::unordered_map<std::string, size_t> keys;  // an object's key -> index of its member
  };
  std::vector<Level> stack_;
  std::vector<std::string> where_;
  string_t key_;
  size_t member_ = 0;  // index of the member `key_` names
};

}  // namespace

std::expected<ParsedMessage, std::string> parse_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return std::unexpected(kMessageTooLarge);
  Builder b;
  if (!json::sax_parse(text, &b)) {
    if (b.too_deep) return std::unexpected(fmt::format("bridge message nests deeper than {} levels", kMaxNesting));
    return std::unexpected("malformed bridge message");
  }
  return ParsedMessage{std::move(b.root), std::move(b.duplicate)};
}

std::optional<std::string> duplicate_key_message(const json& message, const std::optional<DuplicateKey>& duplicate) {
  if (!duplicate) return std::nullopt;
  const auto& where = duplicate->where;
  std::string reason = fmt::format("duplicate field `{}`", duplicate->key);
  auto cmd = message.find("cmd");
  if (message.value("kind", "") == "invoke" && cmd != message.end() && cmd->is_string() && !where.empty() &&
      where.front() == "args") {
    return commands::invalid_args_message(where.size() > 1 ? where[1] : duplicate->key, cmd->get<std::string>(), reason);
  }
  return "malformed bridge message: " + reason;
}

std::string reply_envelope(const commands::Reply& reply) {
  if (reply) {
    // The value is written in place, not copied into an envelope object first.
    static constexpr std::string_view head = "{\"ok\":true,\"value\":";
    std::string out(head);
    if (auto text = commands::json_text_of(*reply)) {
      out.reserve(head.size() + text->size() + 1);
      out += *text;
      out.push_back('}');
      return out;
    }
    try {
      out += reply->dump();
      out.push_back('}');
      return out;
    } catch (const json::type_error&) {
      return json{{"ok", false}, {"error", kInvalidUtf8}}.dump();
    }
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
