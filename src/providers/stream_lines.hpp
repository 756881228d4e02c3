#pragma once
// The line loop every streamed answer of the assistant goes through: body
// pieces are cut into lines at line feeds, decoded (invalid UTF-8 becomes
// U+FFFD), stripped of trailing CR/LF and handed to the provider's line
// parser; text goes to the caller's sink as soon as its line is complete.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "providers/cancel.hpp"
#include "providers/http_client.hpp"
#include "providers/ki_error.hpp"
#include "providers/stream_parsers.hpp"

namespace nimbra::ki {

using LineParser = std::function<LineResult(std::string_view)>;
using TextSink = std::function<void(std::string_view)>;

struct LinesOutcome {
  std::string answer;   // every text piece handed to the sink, in order
  bool marker = false;  // the provider's completion marker was seen
};

// Reads `body` to its end. A tripped `cancel` stops it at the next piece (that
// piece unread) or read error with the answer so far; a read error otherwise
// is Network; a parser error ends it at once with that error. A body whose
// lines carry no text, thinking or marker for `idle` (the shared client's
// idle limit when not given), however many bytes it sends, is Stalled.
std::expected<LinesOutcome, KiError> stream_lines(http_client::BodySource& body, const LineParser& parser,
                                                  const TextSink& on_text, const CancelToken& cancel);
std::expected<LinesOutcome, KiError> stream_lines(http_client::BodySource& body, const LineParser& parser,
                                                  const TextSink& on_text, const CancelToken& cancel,
                                                  std::chrono::milliseconds idle);

// A successful answer that is a web page (a sign-in portal, a wrong address)
// and no answer stream: Parse saying so; nothing for any other.
std::optional<KiError> web_page_answer(const http_client::Stream& answer);

// The answer when the marker was seen or the request was cancelled; otherwise
// Truncated "stream closed before the provider's completion marker".
std::expected<std::string, KiError> stream_finish(std::string answer, bool marker, bool cancelled);

}  // namespace nimbra::ki
