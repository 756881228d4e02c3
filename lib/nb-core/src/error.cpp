/*
 * Joins an error's messages in stored order with ": ", and gives errno values their generic system
 * text.
 */
#include "nb_core/error.hpp"

#include <cstring>

namespace nb_core {

std::string Error::chain() const {
  std::string out;
  for (const auto& m : messages_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string os_message(int errnum) { return std::error_code(errnum, std::generic_category()).message(); }

}  // namespace nb_core
