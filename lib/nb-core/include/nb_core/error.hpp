#pragma once
// Errors that carry a chain of context messages, outermost first.
//
// Internal functions return `nb_core::Result<T>`; callers that add meaning wrap
// the error with `.context(...)`. A command shows only the outermost message
// (`message()`); logs show the whole chain (`chain()`).

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace nb_core {

class Error {
 public:
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }
  // An error of the operating system, keeping its errno for callers that tell
  // a missing file from other failures.
  Error(std::string message, int os_error) : os_error_(os_error) { messages_.push_back(std::move(message)); }

  // Wraps this error under an outer message; the old outermost becomes a cause.
  Error context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // The outermost message alone: what a command reports to the page.
  const std::string& message() const { return messages_.front(); }
  // Every message, outermost first, joined by ": ".
  std::string chain() const;
  const std::vector<std::string>& messages() const { return messages_; }
  // The errno behind the innermost message, or 0 when it came from elsewhere.
  int os_error() const { return os_error_; }

 private:
  std::vector<std::string> messages_;
  int os_error_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// `return fail("reading {}: {}", path, why);`
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
// A message built at run time (an OS error text, say).
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// The operating system's text for an errno value ("No such file or directory").
std::string os_message(int errnum);
inline std::string os_message(const std::error_code& ec) { return ec.message(); }

// Adds an outer message to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::move(outer)));
  return r;
}

}  // namespace nb_core
