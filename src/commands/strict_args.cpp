/*
 * Accepts a JSON argument as an integer only if it already is a whole number in range. The public
 * functions fetch the value as raw JSON, so no numeric conversion runs before the check. The
 * helpers as_u32 and as_i64 do the checking and report a misfit as nullopt, which their callers
 * turn into a thrown ArgError naming the key.
 */
#include "commands/strict_args.hpp"

#include <limits>
#include <string>

namespace nimbra::commands {
namespace {

// 2.0 is refused like 2.5, since the JSON parser keeps both as floats and neither branch takes a
// float.
std::optional<uint32_t> as_u32(const nlohmann::ordered_json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
  } else if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= 0 && n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

std::optional<int64_t> as_i64(const nlohmann::ordered_json& v) {
  // Unsigned values also count as integers, so they are tested first: 9223372036854775808 read
  // directly as int64_t would turn negative.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

ArgError u32_error(std::string_view key, const nlohmann::ordered_json& v) {
  return ArgError(std::string(key), "invalid value: " + describe_value(v) + ", expected u32");
}

}  // namespace

uint32_t u32_arg(const Args& args, std::string_view key) {
  auto v = args.get<nlohmann::ordered_json>(key);
  auto n = as_u32(v);
  if (!n) throw u32_error(key, v);
  return *n;
}

std::optional<uint32_t> opt_u32_arg(const Args& args, std::string_view key) {
  auto v = args.opt<nlohmann::ordered_json>(key);
  if (!v) return std::nullopt;
  auto n = as_u32(*v);
  if (!n) throw u32_error(key, *v);
  return n;
}

std::vector<int64_t> i64_list_arg(const Args& args, std::string_view key) {
  auto v = args.get<nlohmann::ordered_json>(key);
  if (!v.is_array()) throw ArgError(std::string(key), "invalid type: " + describe_value(v) + ", expected a sequence");
  std::vector<int64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto n = as_i64(item);
    // One unfit item fails the whole list; nothing is skipped.
    if (!n) throw ArgError(std::string(key), "invalid value: " + describe_value(item) + ", expected i64");
    out.push_back(*n);
  }
  return out;
}

}  // namespace nimbra::commands
