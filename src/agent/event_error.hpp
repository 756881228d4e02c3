#pragma once
// The final Error event of a request: a KiError's code and display text, or a
// message of a route's own that is sent as it stands.

#include <string>

#include "providers/ki_error.hpp"

namespace nimbra::ki {

struct EventError {
  std::string code;
  std::string message;
  static EventError from(const KiError& e) { return {std::string(e.kind()), e.message()}; }
  // Code "unavailable" with `message` unwrapped.
  static EventError unavailable(std::string message) { return {"unavailable", std::move(message)}; }
};

}  // namespace nimbra::ki
