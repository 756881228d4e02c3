#pragma once
// Decoding of a command's JSON arguments. A missing required key or a value of
// the wrong type raises ArgError, which the dispatcher turns into the
// invalid-arguments reply before the body has changed anything. Bodies
// therefore read all their arguments first.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbra::commands {

// How a wrong argument value appears in an error message: the start of its JSON
// text, at most kValuePrefixBytes (then "…"), written without walking the rest
// of the value, so a huge or deeply nested value costs no more than a small one.
inline constexpr size_t kValuePrefixBytes = 64;
std::string describe_value(const nlohmann::ordered_json& v);

// A record reader's refusal of a value of the wrong type:
// "invalid type: {a string|a number|…} {value}, expected {expected}".
std::string invalid_type_message(const nlohmann::ordered_json& v, std::string_view expected);

struct ArgError : std::runtime_error {
  ArgError(std::string key, std::string reason) : std::runtime_error(reason), key(std::move(key)) {}
  std::string key;
};

class Args {
 public:
  Args(std::string_view command, const nlohmann::ordered_json& object) : command_(command), object_(object) {}

  // A required argument. `key` is the camelCase JSON key. A key that is
  // present with `null` is a value of the wrong type, not a missing key.
  template <class T>
  T get(std::string_view key) const {
    auto v = lookup(key);
    if (!v) {
      throw ArgError(std::string(key), "command " + std::string(command_) + " missing required key " + std::string(key));
    }
    return convert<T>(key, *v);
  }

  // An optional argument: a missing key or `null` gives nothing.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    auto v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  std::string_view command() const { return command_; }

 private:
  const nlohmann::ordered_json* lookup(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  template <class T>
  static T convert(std::string_view key, const nlohmann::ordered_json& v) {
    try {
      return v.get<T>();
    } catch (const nlohmann::ordered_json::exception& e) {
      throw ArgError(std::string(key), describe_type_error(v, e));
    }
  }

  static std::string describe_type_error(const nlohmann::ordered_json& v, const nlohmann::ordered_json::exception& e);

  std::string_view command_;
  const nlohmann::ordered_json& object_;
};

}  // namespace nimbra::commands
