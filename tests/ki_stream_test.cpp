// The answer-stream line parsers and the line loop fed piece by piece.

#include <gtest/gtest.h>

#include <deque>

#include "providers/stream_lines.hpp"
#include "providers/stream_parsers.hpp"

namespace nimbra::ki {
namespace {

// "text:…", "skip", "done" or "error:{code}:{message}".
std::string show(const LineResult& r) {
  // The message already begins with its own label, which is why the expected texts look doubled,
  // as in "error:unavailable:provider unavailable: M".
  if (!r) return "error:" + std::string(r.error().kind()) + ":" + r.error().message();
  if (auto* t = std::get_if<StreamText>(&*r)) return "text:" + t->text;
  if (std::holds_alternative<StreamDone>(*r)) return "done";
  return "skip";
}

struct LineCase {
  std::string line;
  std::string expected;  // a prefix of show() for "error:" cases
};

// Only expectations that begin with "error:parse" are matched as a prefix, because the detail
// after it is not pinned down. Other errors, such as "error:rate_limit:rate limit exceeded", must
// match in full.
void check(LineResult (*parser)(std::string_view), const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    std::string got = show(parser(c.line));
    if (c.expected.starts_with("error:parse")) EXPECT_TRUE(got.starts_with(c.expected)) << c.line << " -> " << got;
    else EXPECT_EQ(got, c.expected) << c.line;
  }
}

// Only lines that begin with "data:" are looked at; the blank after the colon is optional, but one
// before the word makes the line a skip. Valid JSON of an unexpected shape, such as a numeric type
// or a missing delta, is skipped too, while broken JSON is an error.
TEST(StreamParsers, Anthropic) {
  // An empty text is still reported as text and not as a skip. The marker here is message_stop, so
  // [DONE] is taken for JSON and fails to parse. An error event without a known type or message
  // falls back to "unavailable" with a general text.
  check(anthropic::parse_sse_line,
        {
            {"event: content_block_delta", "skip"},
            {"", "skip"},
            {"data", "skip"},
            {" data: {\"type\":\"message_stop\"}", "skip"},
            {"data: ", "skip"},
            {R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hal"}})", "text:Hal"},
            {R"(data:{"type":"content_block_delta","delta":{"text":""}})", "text:"},
            {R"(data: {"type":"content_block_delta","delta":{"partial_json":"{"}})", "skip"},
            {R"(data: {"type":"content_block_delta"})", "skip"},
            {R"(data: {"type":"ping"})", "skip"},
            {R"(data: {"type":7})", "skip"},
            {R"(data: {"type":"message_stop"}   )", "done"},
            {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"busy"}})",
             "error:overloaded:provider is overloaded: busy"},
            {R"(data: {"type":"error","error":{"type":"rate_limit_error"}})", "error:rate_limit:rate limit exceeded"},
            {R"(data: {"type":"error","error":{"type":"api_error","message":"M"}})",
             "error:unavailable:provider unavailable: M"},
            {R"(data: {"type":"error"})", "error:unavailable:provider unavailable: Anthropic stream error"},
            {"data: [DONE]", "error:parse:parse error: "},
            {R"(data: {"type":"content_block_delta","delta":{"te)", "error:parse:parse error: "},
        });
}

// [DONE] is not valid JSON and therefore has to be recognised before the payload is parsed. An
// error may be an object or a plain string, and "error":null does not count as one, so the text
// beside it still gets through.
TEST(StreamParsers, OpenAi) {
  // Content that is null or absent gives a skip, whereas an empty string gives an empty text.
  check(openai::parse_sse_line,
        {
            {"data: [DONE]", "done"},
            {"data:[DONE]  ", "done"},
            {": keep-alive", "skip"},
            {R"(data: {"choices":[{"delta":{"content":"Hi"}}]})", "text:Hi"},
            {R"(data: {"choices":[{"delta":{"content":""}}]})", "text:"},
            {R"(data: {"choices":[{"delta":{"content":null}}]})", "skip"},
            {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", "skip"},
            {R"(data: {"choices":[]})", "skip"},
            {R"(data: {"error":{"message":"context too long","type":"invalid_request_error"}})",
             "error:unavailable:provider unavailable: context too long"},
            {R"(data: {"error":"quota"})", "error:unavailable:provider unavailable: quota"},
            {R"(data: {"error":{}})", "error:unavailable:provider unavailable: OpenAI stream error"},
            {R"(data: {"error":null,"choices":[{"delta":{"content":"Hi"}}]})", "text:Hi"},
            {"data: {oops", "error:parse:parse error: "},
        });
}

// Each line is bare JSON without a "data:" prefix. When a line carries several things, an error
// wins over text and non-empty text wins over done, so a line with "Hi" and done true shows up as
// text. Only the boolean true marks the end; the string "true" is skipped.
TEST(StreamParsers, Ollama) {
  check(ollama::parse_ndjson_line, {
                                       {"   \t", "skip"},
                                       {R"({"message":{"role":"assistant","content":"Hi"},"done":false})", "text:Hi"},
                                       {R"(  {"message":{"content":"Hi"},"done":true} )", "text:Hi"},
                                       {R"({"message":{"content":""},"done":true})", "done"},
                                       {R"({"done":false})", "skip"},
                                       {R"({"done":"true"})", "skip"},
                                       {R"({"error":"model not found","message":{"content":"x"},"done":true})",
                                        "error:unavailable:provider unavailable: model not found"},
                                       {R"({"message":{}} x)", "error:parse:parse error: "},
                                   });
}

// The model name is matched by its beginning and without regard to case: GPT-5-turbo takes the
// newer field, while chatgpt-5 does not, because gpt-5 is not at its start. Unknown or empty names
// keep max_tokens.
TEST(StreamParsers, TokenLimitField) {
  for (const char* m : {"o1-mini", "O3", "o4-mini", "gpt-5", "GPT-5-turbo"})
    EXPECT_EQ(openai::token_limit_field(m), "max_completion_tokens") << m;
  for (const char* m : {"gpt-4o", "o", "", "chatgpt-5", "gpt-", "o2"})
    EXPECT_EQ(openai::token_limit_field(m), "max_tokens") << m;
}

// A body that hands out scripted pieces; a piece "!err" is a read failure,
// and `on_piece` runs before each piece is handed out.
class ScriptedBody : public http_client::BodySource {
 public:
  explicit ScriptedBody(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  // Three outcomes: a piece, nullopt once the script is used up, or an error text for a failed
  // read.
  std::expected<std::optional<std::string>, std::string> next_piece() override {
    // Gets the number of pieces handed out so far, so a value of 1 means the second piece is about
    // to be delivered. It also runs on the call that finds the script empty.
    if (on_piece) on_piece(handed);
    if (pieces_.empty()) return std::nullopt;
    std::string p = std::move(pieces_.front());
    pieces_.pop_front();
    // Counted before the failure check, so an "!err" piece counts as handed out as well.
    ++handed;
    if (p == "!err") return std::unexpected("connection reset");
    return p;
  }
  std::function<void(size_t)> on_piece;
  size_t handed = 0;

 private:
  std::deque<std::string> pieces_;
};

// Every line the parser sees, in order; "done" marks, "bad" fails.
struct Recorder {
  std::vector<std::string> lines;
  std::vector<std::string> texts;
  // The returned function holds a pointer to this recorder, which therefore has to outlive the
  // stream_lines call.
  LineParser parser() {
    return [this](std::string_view line) -> LineResult {
      // Copied, because the view only borrows the caller's buffer, and stored before the outcome
      // is chosen, so that a failing line is on record too.
      lines.emplace_back(line);
      if (line == "done") return StreamDone{};
      if (line == "bad") return std::unexpected(KiError::parse("bad line"));
      if (line.empty()) return StreamSkip{};
      return StreamText{std::string(line)};
    };
  }
  // Kept apart from lines, so a test can tell what was parsed from what was passed on as answer
  // text.
  TextSink sink() {
    return [this](std::string_view t) { texts.emplace_back(t); };
  }
};

TEST(StreamLines, CutsLinesAcrossPieces) {
  Recorder rec;
  CancelToken cancel;
  // "ü" split between pieces, CRLF, an empty line, a last line without line feed.
  ScriptedBody body({"he", "llo\r\n\xc3", "\xbc\n", "\n", "done\r\n", "  tail  "});
  // Bytes are gathered until a line feed, so "he" and "llo" join up and the two bytes of the
  // umlaut meet again before they are decoded. What is left at the end of the body is parsed as a
  // last line.
  auto out = stream_lines(body, rec.parser(), rec.sink(), cancel);
  ASSERT_TRUE(out);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"hello", "\u00fc", "", "done", "tail"}));
  EXPECT_EQ(rec.texts, (std::vector<std::string>{"hello", "\u00fc", "tail"}));
  // The answer joins the texts without line breaks. "tail" belongs to it although it came after
  // the marker, since the marker does not end the reading.
  EXPECT_EQ(out->answer, "hello\u00fctail");
  EXPECT_TRUE(out->marker);
}

TEST(StreamLines, InvalidUtf8BecomesReplacementCharacters) {
  Recorder rec;
  CancelToken cancel;
  ScriptedBody body(
      {"a\xff\xfe"
       "b\n"});
  auto out = stream_lines(body, rec.parser(), rec.sink(), cancel);
  ASSERT_TRUE(out);
  // Neither 0xFF nor 0xFE can occur in UTF-8, and each is replaced on its own, so two bad bytes
  // give two replacement characters and the rest of the line survives.
  EXPECT_EQ(out->answer, "a\uFFFD\uFFFDb");
  EXPECT_FALSE(out->marker);
}

TEST(StreamLines, ParserErrorAfterTheMarkerStillFails) {
  Recorder rec;
  CancelToken cancel;
  ScriptedBody body({"x\ndone\nbad\nlater\n"});
  auto out = stream_lines(body, rec.parser(), rec.sink(), cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "parse error: bad line");
  // The marker did not stop the loop, but the error did: "later" was in the same piece and was
  // never parsed.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"x", "done", "bad"}));
}

TEST(StreamLines, ReadErrorIsNetworkUnlessCancelled) {
  {
    Recorder rec;
    CancelToken cancel;
    ScriptedBody body({"x\n", "!err"});
    auto out = stream_lines(body, rec.parser(), rec.sink(), cancel);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "network error: connection reset");
  }
  {
    Recorder rec;
    CancelToken cancel;
    ScriptedBody body({"x\n", "!err"});
    // The cancel is set just before the failing piece is delivered. A read error after a cancel
    // counts as the stop that was asked for, so the call succeeds with the text so far instead of
    // reporting a network error.
    body.on_piece = [&](size_t handed) {
      if (handed == 1) cancel.cancel();
    };
    auto out = stream_lines(body, rec.parser(), rec.sink(), cancel);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->answer, "x");
  }
}

TEST(StreamLines, CancelStopsAtAPieceWhichStaysUnread) {
  Recorder rec;
  CancelToken cancel;
  ScriptedBody body({"one\n", "two\n", "three\n"});
  // Cancels while the second piece is being fetched, the moment when the loop is already waiting
  // for data. The token has to be checked again after the piece arrives, or "two" would still
  // reach the sink.
  body.on_piece = [&](size_t handed) {
    if (handed == 1) cancel.cancel();
  };
  auto out = stream_lines(body, rec.parser(), rec.sink(), cancel);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->answer, "one");
  EXPECT_EQ(rec.texts, (std::vector<std::string>{"one"}));
  EXPECT_EQ(body.handed, 2u);  // the second piece arrived and was dropped
}

// The arguments are the answer, whether the marker was seen and whether the user cancelled. A
// missing marker is forgiven only after a cancel, even if the answer is empty; otherwise text that
// did arrive is rejected as cut off.
TEST(StreamFinish, NeedsTheMarkerUnlessCancelled) {
  EXPECT_EQ(stream_finish("a", true, false).value(), "a");
  EXPECT_EQ(stream_finish("", false, true).value(), "");
  auto cut = stream_finish("a", false, false);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "response was cut off: stream closed before the provider's completion marker");
}

}  // namespace
}  // namespace nimbra::ki
