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

#include "app/value_text.hpp"

namespace nimbra::commands {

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
      throw ArgError(std::string(key),
                     "command " + std::string(command_) + " missing required key " + std::string(key));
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
