#pragma once
// The calculator of the agent's `calculate` tool: + - * / % ^ and brackets
// over 64-bit floats, the typographic × ÷ − · and ':' included, German
// messages for every failure. Numbers are read and written with from_chars
// and to_chars, so the process locale never changes a digit.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbra::ki::calc {

enum class Op { Plus, Minus, Star, Slash, Percent, Caret, LParen, RParen };
using Token = std::variant<double, Op>;

// How deeply brackets, signs and powers may nest before the expression is refused.
inline constexpr int kMaxDepth = 200;

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}
  std::expected<double, std::string> expr();
  std::expected<double, std::string> term();
  std::expected<double, std::string> power();
  std::expected<double, std::string> unary();
  bool at_end() const { return pos_ == tokens_.size(); }

 private:
  const Op* peek_op() const;
  std::expected<void, std::string> enter();
  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

std::expected<double, std::string> evaluate(std::string_view text);
// Whole numbers below 1e15 plainly, others with up to ten decimals, never in
// exponent form.
std::string format_number(double v);

}  // namespace nimbra::ki::calc
