#pragma once
// How the readers of the program's JSON files name an unexpected value in their
// type errors: integer `5`, floating point `1.5`, string "abc", sequence, map.

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nb_core {

template <class BasicJson>
std::string describe_json_value(const BasicJson& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace nb_core
