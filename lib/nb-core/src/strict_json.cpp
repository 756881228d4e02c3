/*
 * Parses JSON text into an nlohmann value under the caller's limits, and reads typed fields from
 * an object with failures returned as text. parse_checked hands a Builder to nlohmann's SAX
 * parser; an event either places a value in the tree or records a fault and returns false, which
 * stops the parse. A key arrives before its value, so key() stores where that value belongs and
 * slot() looks it up when the value comes. Opening a container pushes a level and closing it pops
 * one.
 */
#include "nb_core/strict_json.hpp"

#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace nb_core::strict_json {
namespace {

// nlohmann's messages start with a tag such as "[json.exception.parse_error.101] ".
std::string untagged(std::string msg) {
  if (msg.starts_with("[json.exception.")) {
    if (auto pos = msg.find("] "); pos != std::string::npos) msg.erase(0, pos + 2);
  }
  return msg;
}

// Builds the value from the parser's events, refusing the first container
// beyond the options' depth and handling repeated keys by the options. Each object
// level keeps an index of its keys, so neither the repeat check nor the place
// of a repeated key's value costs a scan of the object.
template <class J>
class Builder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit Builder(const Options& options) : options_(options) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return fault(FaultKind::NotJson, "binary values are not JSON text"); }
  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    Level& level = levels_.back();
    // The index offered is the count of distinct keys so far, which is where a new member will
    // land. For a repeated key try_emplace changes nothing and `at` holds the first one's index.
    auto [at, fresh] = level.keys.try_emplace(k, level.keys.size());
    if (!fresh) {
      if (options_.repeats) {
        // Once the list is full, further repeats are accepted without being recorded. While a list
        // is given, refuse_repeats is not consulted.
        if (options_.repeats->size() >= options_.repeats_kept) return keep_key(fresh, at->second, k);
        KeyPath path;
        // Level 0 is the root and has no name, so the path starts at 1. In {"a":[{"b":1,"b":2}]}
        // the repeat is recorded as a, 0, b.
        for (std::size_t i = 1; i < levels_.size(); ++i) path.push_back(levels_[i].name);
        path.push_back(k);
        options_.repeats->push_back(std::move(path));
      } else if (options_.refuse_repeats) {
        return fault(FaultKind::RepeatedKey, fmt::format("duplicate key '{}'", k));
      }
    }
    return keep_key(fresh, at->second, k);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fault(FaultKind::NotJson, untagged(e.what()));
  }

  J root;
  std::optional<Fault> error;

 private:
  struct Level {
    J* value;
    std::string name;                                   // the key the container stands under, its index in an array
    std::unordered_map<std::string, std::size_t> keys;  // an object's key -> index of its member
  };

  bool fault(FaultKind kind, std::string why) {
    // The first fault is kept; a later one does not replace it.
    if (!error) error = Fault{kind, std::move(why)};
    return false;
  }
  bool keep_key(bool fresh, std::size_t member, string_t& k) {
    fresh_ = fresh;
    member_ = member;
    key_ = std::move(k);
    return true;
  }
  // The place of the next value: the root, the end of an array or the current key.
  J& slot() {
    if (levels_.empty()) return root;
    J& parent = *levels_.back().value;
    if (parent.is_array()) {
      // The null is a placeholder that the caller overwrites through the returned reference.
      parent.push_back(nullptr);
      return parent.back();
    }
    // ordered_json keeps its members in a vector, where operator[] would search from the front, so
    // new keys are appended and repeats found by index. {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}:
    // the last value wins in the first one's place.
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      auto& members = parent.template get_ref<typename J::object_t&>();
      if (fresh_) {
        members.emplace_back(key_, nullptr);
        return members.back().second;
      }
      return (members.begin() + static_cast<std::ptrdiff_t>(member_))->second;
    } else {
      return parent[key_];
    }
  }
  template <class V>
  bool put(V&& v) {
    slot() = J(std::forward<V>(v));
    return true;
  }
  bool open(J container) {
    // With max_depth 2, [[1]] passes and the third bracket of [[[1]]] is refused. Scalars do not
    // count, so a depth of 0 still admits a bare number.
    if (levels_.size() >= options_.max_depth)
      return fault(FaultKind::TooDeep, fmt::format("nested deeper than {} levels", options_.max_depth));
    std::string name;
    if (!levels_.empty()) {
      const J& parent = *levels_.back().value;
      // Must be taken before slot(), which appends to an array and would make the index one too
      // high.
      name = parent.is_array() ? std::to_string(parent.size()) : key_;
    }
    J& s = slot();
    s = std::move(container);
    // The pointer stays valid because the parent gains no member until this container is closed.
    levels_.push_back({&s, std::move(name), {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  // Only a reference, so the options must outlive the builder; parse_checked holds them in its own
  // parameter.
  const Options& options_;
  // Open containers, innermost last; when empty, the next value is the root.
  std::vector<Level> levels_;
  string_t key_;
  bool fresh_ = true;
  std::size_t member_ = 0;  // index of the member `key_` names
};

}  // namespace

template <class J>
std::expected<J, Fault> parse_checked(std::string_view text, Options options) {
  Builder<J> b(options);
  // The final true makes the parser refuse anything but whitespace after the value.
  const bool ok = J::sax_parse(text, &b, J::input_format_t::json, true);
  if (!ok) return std::unexpected(b.error ? std::move(*b.error) : Fault{FaultKind::NotJson, "not JSON"});
  return std::move(b.root);
}

// The template's body is in this source file, so a further JSON type needs its own instantiation
// here.
template std::expected<nlohmann::ordered_json, Fault> parse_checked(std::string_view, Options);
template std::expected<nlohmann::json, Fault> parse_checked(std::string_view, Options);

std::expected<std::string, std::string> Fields::text(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) return std::unexpected(fmt::format("missing key '{}'", key));
  if (!it->is_string()) return std::unexpected(fmt::format("key '{}' is not a string", key));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Fields::optional_text(const char* key) const {
  auto it = object_.find(key);
  // A missing key and an explicit null both give an empty optional; another type is an error.
  if (it == object_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("key '{}' is not a string or null", key));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> Fields::boolean(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) return std::unexpected(fmt::format("missing key '{}'", key));
  if (!it->is_boolean()) return std::unexpected(fmt::format("key '{}' is not a boolean", key));
  return it->get<bool>();
}

std::expected<uint8_t, std::string> Fields::small_int(const char* key, uint8_t fallback) const {
  auto it = object_.find(key);
  // The fallback covers only a missing key; a null or a string under the key is an error.
  if (it == object_.end()) return fallback;
  if (it->is_number_unsigned() && it->get<uint64_t>() <= 255) return static_cast<uint8_t>(it->get<uint64_t>());
  // is_number_integer() is also true for unsigned values, so the second test leaves the signed
  // ones, such as a parsed -1. 256 fails at the next check, and 1.5 is reported as not an integer.
  if (it->is_number_integer() && !it->is_number_unsigned())
    return std::unexpected(fmt::format("key '{}' is out of 0 to 255", key));
  if (it->is_number_unsigned()) return std::unexpected(fmt::format("key '{}' is out of 0 to 255", key));
  return std::unexpected(fmt::format("key '{}' is not an integer", key));
}

}  // namespace nb_core::strict_json
