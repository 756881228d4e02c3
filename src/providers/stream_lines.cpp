/*
 * Reads a streamed answer body piece by piece, cuts it into lines and lets the provider's parser
 * say what each line means. Text goes to the sink at once and is also collected into the full
 * answer, while a completion marker is only noted. Reading goes on to the end of the body, and
 * stream_finish then uses the marker to tell a complete answer from a broken one. web_page_answer
 * is a separate check on the answer's headers, meant to come before any reading.
 */
#include "providers/stream_lines.hpp"

#include "nb_core/unicode.hpp"

namespace nimbra::ki {
namespace {

// Holds the unfinished line between pieces and the outcome so far. It keeps references to the
// parser and the sink, so both must outlive it.
class LineLoop {
 public:
  LineLoop(const LineParser& parser, const TextSink& on_text) : parser_(parser), on_text_(on_text) {}

  // Cuts every complete line off the buffer and handles it.
  std::expected<void, KiError> feed(std::string_view piece) {
    // The bytes held before this piece contain no line feed: search only the new ones.
    buffer_.append(piece);
    // With "ab" held and the piece "c\nd" arriving, the search starts at index 2 and finds the
    // line feed at 3. The line is "abc", and "d" stays for the next piece.
    size_t nl = buffer_.find('\n', buffer_.size() - piece.size());
    size_t start = 0;
    for (; nl != std::string::npos; start = nl + 1, nl = buffer_.find('\n', start)) {
      // Decoded per line and not per piece, because a piece may end inside a multi-byte character,
      // which would then be replaced as invalid.
      std::string line = nb_core::unicode::lossy_utf8(std::string_view(buffer_).substr(start, nl + 1 - start));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (auto r = handle(line); !r) return r;
    }
    // Handled lines are removed in one go after the loop, so the rest of the buffer moves once per
    // piece and not once per line.
    buffer_.erase(0, start);
    return {};
  }

  // The rest of the buffer at the end of the body, trimmed.
  std::expected<void, KiError> finish() {
    // A body may end without a final line feed; its last line would be lost if it were not handled
    // here.
    if (buffer_.empty()) return {};
    std::string rest = nb_core::unicode::lossy_utf8(buffer_);
    buffer_.clear();
    auto line = nb_core::unicode::trim_white(rest);
    if (line.empty()) return {};
    return handle(line);
  }

  // Moves the result out, so it can be called only on a loop that is given up.
  LinesOutcome outcome() && { return std::move(out_); }
  // When the last line that carried the answer forward came.
  std::chrono::steady_clock::time_point last_progress() const { return last_progress_; }

 private:
  std::expected<void, KiError> handle(std::string_view line) {
    auto item = parser_(line);
    if (!item) return std::unexpected(std::move(item.error()));
    // Everything except a skipped line counts as progress, even a text item that is empty.
    if (!std::holds_alternative<StreamSkip>(*item)) last_progress_ = std::chrono::steady_clock::now();
    if (auto* text = std::get_if<StreamText>(&*item)) {
      if (!text->text.empty()) {
        on_text_(text->text);
        out_.answer += text->text;
      }
    } else if (std::holds_alternative<StreamDone>(*item)) {
      out_.marker = true;
    }
    return {};
  }

  const LineParser& parser_;
  const TextSink& on_text_;
  std::string buffer_;
  LinesOutcome out_;
  // Starts at construction, so the idle limit also covers the wait for the first useful line.
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
};

}  // namespace

// Uses the idle limit of the shared client; the overload below takes it as a parameter.
std::expected<LinesOutcome, KiError> stream_lines(http_client::BodySource& body, const LineParser& parser,
                                                  const TextSink& on_text, const CancelToken& cancel) {
  return stream_lines(body, parser, on_text, cancel, http_client::client().timeouts().idle);
}

std::expected<LinesOutcome, KiError> stream_lines(http_client::BodySource& body, const LineParser& parser,
                                                  const TextSink& on_text, const CancelToken& cancel,
                                                  std::chrono::milliseconds idle) {
  LineLoop loop(parser, on_text);
  while (true) {
    // Bytes that carry nothing (keep-alive comments, pings) keep the
    // connection open but are no answer.
    if (std::chrono::steady_clock::now() - loop.last_progress() > idle)
      return std::unexpected(transfer_error(http_client::stall_text(idle)));
    auto piece = body.next_piece();
    if (!piece) {
      // A cancelled transfer can surface as a read error, so the token is checked first and the
      // text received so far is returned as a success.
      if (cancel.cancelled()) return std::move(loop).outcome();
      return std::unexpected(transfer_error(piece.error()));
    }
    // An empty optional marks the end of the body, as opposed to an error.
    if (!*piece) break;
    // A piece that arrives after the token was tripped is dropped unread.
    if (cancel.cancelled()) return std::move(loop).outcome();
    if (auto r = loop.feed(**piece); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = loop.finish(); !r) return std::unexpected(std::move(r.error()));
  return std::move(loop).outcome();
}

// The type is lowered in ASCII before the comparison because media types ignore case. "Text/HTML;
// charset=utf-8" is recognised and shown as "text/html", without its parameters. A missing header
// counts as no web page.
std::optional<KiError> web_page_answer(const http_client::Stream& answer) {
  std::string type = answer.header("content-type").value_or("");
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!type.starts_with("text/html") && !type.starts_with("application/xhtml")) return std::nullopt;
  return KiError::parse("the server answered with a web page (" + type.substr(0, type.find(';')) +
                        "), not an answer stream; check the service's address");
}

// The end of the body alone does not prove a complete answer, since a connection can also close
// midway. Without marker or cancellation the collected text is discarded in favour of a Truncated
// error.
std::expected<std::string, KiError> stream_finish(std::string answer, bool marker, bool cancelled) {
  if (marker || cancelled) return answer;
  return std::unexpected(KiError::truncated("stream closed before the provider's completion marker"));
}

}  // namespace nimbra::ki
