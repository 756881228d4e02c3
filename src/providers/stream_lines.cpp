#include "providers/stream_lines.hpp"

#include "nb_core/unicode.hpp"

namespace nimbra::ki {
namespace {

class LineLoop {
 public:
  LineLoop(const LineParser& parser, const TextSink& on_text) : parser_(parser), on_text_(on_text) {}

  // Cuts every complete line off the buffer and handles it.
  std::expected<void, KiError> feed(std::string_view piece) {
    // The bytes held before this piece contain no line feed: search only the new ones.
    buffer_.append(piece);
    size_t nl = buffer_.find('\n', buffer_.size() - piece.size());
    size_t start = 0;
    for (; nl != std::string::npos; start = nl + 1, nl = buffer_.find('\n', start)) {
      std::string line = nb_core::unicode::lossy_utf8(std::string_view(buffer_).substr(start, nl + 1 - start));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (auto r = handle(line); !r) return r;
    }
    buffer_.erase(0, start);
    return {};
  }

  // The rest of the buffer at the end of the body, trimmed.
  std::expected<void, KiError> finish() {
    if (buffer_.empty()) return {};
    std::string rest = nb_core::unicode::lossy_utf8(buffer_);
    buffer_.clear();
    auto line = nb_core::unicode::trim_white(rest);
    if (line.empty()) return {};
    return handle(line);
  }

  LinesOutcome outcome() && { return std::move(out_); }

 private:
  std::expected<void, KiError> handle(std::string_view line) {
    auto item = parser_(line);
    if (!item) return std::unexpected(std::move(item.error()));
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
};

}  // namespace

std::expected<LinesOutcome, KiError> stream_lines(http_client::BodySource& body, const LineParser& parser,
                                                  const TextSink& on_text, const CancelToken& cancel) {
  LineLoop loop(parser, on_text);
  while (true) {
    auto piece = body.next_piece();
    if (!piece) {
      if (cancel.cancelled()) return std::move(loop).outcome();
      return std::unexpected(transfer_error(piece.error()));
    }
    if (!*piece) break;
    if (cancel.cancelled()) return std::move(loop).outcome();
    if (auto r = loop.feed(**piece); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = loop.finish(); !r) return std::unexpected(std::move(r.error()));
  return std::move(loop).outcome();
}

std::expected<std::string, KiError> stream_finish(std::string answer, bool marker, bool cancelled) {
  if (marker || cancelled) return answer;
  return std::unexpected(KiError::truncated("stream closed before the provider's completion marker"));
}

}  // namespace nimbra::ki
