/*
 * Turns a bridge result into JSON text, and that text into a C string the caller can hold beyond
 * the call.
 */
#include "ki_result.hpp"

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace nimbra::ki_bridge {

std::string encode_result(const KiResult& result) {
  nlohmann::ordered_json j{{"ok", result.ok}};
  if (result.text) j["text"] = *result.text;
  if (result.error) j["error"] = *result.error;
  try {
    return j.dump();
  } catch (const nlohmann::ordered_json::exception&) { return kEncodeFailed; }
}

char* to_c_string(const std::string& text) {
  // malloc pairs with the std::free in nimbra_ki_free_text; the extra byte holds the terminating
  // NUL.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace nimbra::ki_bridge
