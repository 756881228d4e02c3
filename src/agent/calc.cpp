/*
 * Evaluates arithmetic text in two steps: `tokenize` turns it into numbers and operators, and a
 * recursive descent parser computes the value directly, without building a tree. Precedence lies
 * in the call chain from `expr` through `term` and `power` to `unary`, which goes back to `expr`
 * for a bracket. The levels share one position and one depth counter, and the first error is
 * passed up unchanged. The parser only refers to the token vector, so `evaluate` keeps it alive
 * during the parse.
 */
#include "agent/calc.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "agent/text_cut.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::ki::calc {
namespace {

constexpr const char* kMissingOperand = "Zahl oder Klammer erwartet.";
constexpr const char* kTooDeep = "Ausdruck ist zu tief verschachtelt.";

// The code point at `i` and its length in bytes (valid UTF-8 assumed; a stray
// byte counts as one character).
std::pair<char32_t, size_t> next_char(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. For × (C3 97), 0xC3 >> 5 is 6, so n is 2; the mask
  // 0x1F leaves 3, and (3 << 6) | 0x17 gives U+00D7.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is taken as one byte, so the loop below never reads
  // past the view.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

// A decimal number of digits with at most one full stop, at least one digit.
std::optional<double> to_number(std::string_view run) {
  size_t dots = 0, digits = 0;
  for (char c : run) {
    if (c == '.') ++dots;
    else if (c >= '0' && c <= '9') ++digits;
    else return std::nullopt;
  }
  // This also turns away an empty run, so front() and back() below have a character to read.
  if (dots > 1 || digits == 0) return std::nullopt;
  // ".5" becomes "0.5" and "5." becomes "5" before conversion.
  std::string text = run.front() == '.' ? "0" : "";
  text += run;
  if (text.back() == '.') text.pop_back();
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> out;
  for (size_t i = 0; i < text.size();) {
    auto [c, n] = next_char(text, i);
    if ((c >= '0' && c <= '9') || c == '.') {
      // The underscore belongs to the run so that "1_000" is refused as one number and quoted
      // whole, not read as 1 followed by an unknown character.
      size_t j = i;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.' || text[j] == '_')) ++j;
      auto run = text.substr(i, j - i);
      auto v = to_number(run);
      if (!v) return std::unexpected(fmt::format("Ungültige Zahl: {}", commands::echo(run)));
      out.emplace_back(*v);
      i = j;
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '+':
        out.emplace_back(Op::Plus);
        break;
      case '-':
      case U'\u2212':
        out.emplace_back(Op::Minus);
        break;
      case '*':
      case U'\u00B7':
      case U'\u00D7':
        out.emplace_back(Op::Star);
        break;
      case '/':
      case ':':
      case U'\u00F7':
        out.emplace_back(Op::Slash);
        break;
      case '%':
        out.emplace_back(Op::Percent);
        break;
      case '^':
        out.emplace_back(Op::Caret);
        break;
      case '(':
      case '[':
        out.emplace_back(Op::LParen);
        break;
      case ')':
      case ']':
        out.emplace_back(Op::RParen);
        break;
      default:
        return std::unexpected(fmt::format("Unbekanntes Zeichen im Ausdruck: '{}'", text.substr(i, n)));
    }
    i += n;
  }
  return out;
}

const Op* Parser::peek_op() const {
  if (pos_ >= tokens_.size()) return nullptr;
  // Null means either the end or a number, and both stop the operator loops.
  return std::get_if<Op>(&tokens_[pos_]);
}

// Counts one level of nesting (a bracket, a sign, a power's exponent); the
// caller leaves it with --depth_.
std::expected<void, std::string> Parser::enter() {
  // The limit bounds the recursion and with it the call stack.
  if (++depth_ > kMaxDepth) return std::unexpected(kTooDeep);
  return {};
}

std::expected<double, std::string> Parser::expr() {
  auto left = term();
  if (!left) return left;
  double v = *left;
  // Looping groups from the left: 10-3-2 gives 7, then 5. `op` stays valid after ++pos_ because it
  // points into the unchanged token vector.
  while (const Op* op = peek_op()) {
    if (*op != Op::Plus && *op != Op::Minus) break;
    ++pos_;
    auto right = term();
    if (!right) return right;
    v = *op == Op::Plus ? v + *right : v - *right;
  }
  return v;
}

std::expected<double, std::string> Parser::term() {
  auto left = power();
  if (!left) return left;
  double v = *left;
  // fmod keeps the sign of the left operand, so -7 % 3 is -1. A zero divisor is not caught here
  // but shows up as a non-finite result in `evaluate`.
  while (const Op* op = peek_op()) {
    if (*op != Op::Star && *op != Op::Slash && *op != Op::Percent) break;
    ++pos_;
    auto right = power();
    if (!right) return right;
    if (*op == Op::Star) v *= *right;
    else if (*op == Op::Slash) v /= *right;
    else v = std::fmod(v, *right);
  }
  return v;
}

// The exponent recurses into `power`, so 2^3^2 is 2^9 = 512. The base comes from `unary`, so a
// sign binds tighter than the power and -2^2 is 4.
std::expected<double, std::string> Parser::power() {
  auto base = unary();
  if (!base) return base;
  const Op* op = peek_op();
  if (!op || *op != Op::Caret) return base;
  ++pos_;
  if (auto e = enter(); !e) return std::unexpected(e.error());
  auto exponent = power();
  --depth_;
  if (!exponent) return exponent;
  return std::pow(*base, *exponent);
}

std::expected<double, std::string> Parser::unary() {
  // Leading plus signs are consumed in a loop and use up no depth, unlike minus signs.
  while (const Op* op = peek_op()) {
    if (*op != Op::Plus) break;
    ++pos_;
  }
  if (pos_ >= tokens_.size()) return std::unexpected(kMissingOperand);
  if (const double* num = std::get_if<double>(&tokens_[pos_])) {
    ++pos_;
    return *num;
  }
  Op op = std::get<Op>(tokens_[pos_]);
  if (op == Op::Minus) {
    ++pos_;
    if (auto e = enter(); !e) return std::unexpected(e.error());
    auto v = unary();
    --depth_;
    if (!v) return v;
    return -*v;
  }
  if (op == Op::LParen) {
    ++pos_;
    if (auto e = enter(); !e) return std::unexpected(e.error());
    auto v = expr();
    // Lowered before the error test, so the count is balanced on both paths.
    --depth_;
    if (!v) return v;
    const Op* close = peek_op();
    if (!close || *close != Op::RParen) return std::unexpected("Fehlende schließende Klammer.");
    ++pos_;
    return v;
  }
  return std::unexpected(kMissingOperand);
}

std::expected<double, std::string> evaluate(std::string_view text) {
  if (nb_core::unicode::trim_white(text).empty()) return std::unexpected("Leerer Ausdruck.");
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  Parser p(*tokens);
  auto v = p.expr();
  if (!v) return v;
  // In "2 3" `expr` stops before the second number, since no operator joins them, and the leftover
  // token is refused here.
  if (!p.at_end()) return std::unexpected("Unerwartetes Zeichen im Ausdruck.");
  if (!std::isfinite(*v)) return std::unexpected("Ergebnis ist nicht endlich (z. B. Division durch 0).");
  return v;
}

std::string format_number(double v) {
  // The size test comes first so that the cast stays within the range of long long.
  if (std::fabs(v) < 1e15 && v - std::trunc(v) == 0) return std::to_string(static_cast<long long>(v));
  // The largest double has 309 digits before the point; with sign, point and ten decimals that
  // makes 321 characters.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 10);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace nimbra::ki::calc
