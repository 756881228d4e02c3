#include "app/reply_parts.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace nimbra::bridge {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kClosers = "]} \t\n\r";
// The envelope around a further part's value: {"ok":true,"value":[…]}.
constexpr size_t kPartWrapBytes = std::string_view("{\"ok\":true,\"value\":[]}").size();

// One open container of the scan.
struct Level {
  bool array = false;
  // How the parent names it: a key's JSON text, quotes included, or an index.
  std::string name;
  // An array's separators at its own level.
  std::vector<size_t> commas;
  // An object's last key, and whether the next string is a key.
  std::string_view key;
  bool expect_key = false;
};

struct TrailingArray {
  size_t close = 0;
  std::vector<size_t> commas;
  std::vector<std::string> path;
};

// The closing quote of the string whose opening quote is at `at`; npos when
// the text ends first.
size_t string_end(std::string_view text, size_t at) {
  for (size_t i = at + 1;; i += 2) {
    i = text.find_first_of("\"\\", i);
    if (i == npos || text[i] == '"') return i;
  }
}

// The outermost array of `text` after whose closing bracket only closing
// brackets follow, with its separators and the names leading to it. One pass
// without recursion, so any depth is safe.
std::optional<TrailingArray> trailing_array(std::string_view text) {
  size_t tail = text.size();
  while (tail > 0 && kClosers.find(text[tail - 1]) != npos) --tail;
  std::vector<Level> stack;
  std::optional<TrailingArray> found;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = string_end(text, i);
      if (end == npos) return std::nullopt;
      if (!stack.empty() && stack.back().expect_key) {
        stack.back().key = text.substr(i, end + 1 - i);
        stack.back().expect_key = false;
      }
      i = end;
    } else if (c == '{' || c == '[') {
      Level level{.array = c == '[', .expect_key = c == '{'};
      if (!stack.empty()) {
        const Level& parent = stack.back();
        level.name = parent.array ? std::to_string(parent.commas.size()) : std::string(parent.key);
      }
      stack.push_back(std::move(level));
    } else if (c == ',') {
      if (stack.empty()) return std::nullopt;
      if (stack.back().array) {
        stack.back().commas.push_back(i);
      } else {
        stack.back().expect_key = true;
      }
    } else if (c == '}' || c == ']') {
      if (stack.empty()) return std::nullopt;
      Level level = std::move(stack.back());
      stack.pop_back();
      // Arrays on the trailing chain close inner first: the last one found is the outermost.
      if (level.array && i >= tail) {
        TrailingArray a{.close = i, .commas = std::move(level.commas), .path = {}};
        for (size_t k = 1; k < stack.size(); ++k) a.path.push_back(stack[k].name);
        if (!stack.empty()) a.path.push_back(std::move(level.name));
        found = std::move(a);
      }
    }
  }
  return found;
}

// The separators after which a new part starts: each part as long as fits in
// `budget`, an element longer than that alone in its part.
std::vector<size_t> cuts_of(const TrailingArray& array, size_t budget) {
  std::vector<size_t> cuts;
  size_t start = 0;
  size_t fit = npos;
  for (size_t c : array.commas) {
    if (c - start > budget && fit != npos) {
      cuts.push_back(fit);
      start = fit;
    }
    if (c - start > budget) {
      cuts.push_back(c);
      start = c;
      fit = npos;
    } else {
      fit = c;
    }
  }
  if (array.close - start > budget && fit != npos) cuts.push_back(fit);
  return cuts;
}

}  // namespace

std::optional<ReplyParts> split_reply(std::string_view envelope, uint64_t id, size_t max_part_bytes) {
  if (envelope.size() <= max_part_bytes || envelope.front() != '{') return std::nullopt;
  auto array = trailing_array(envelope);
  if (!array) return std::nullopt;
  // A further part travels in an envelope of its own, which counts toward its size.
  const auto cuts = cuts_of(*array, max_part_bytes > kPartWrapBytes ? max_part_bytes - kPartWrapBytes : 1);
  if (cuts.empty()) return std::nullopt;

  std::string path;
  for (const auto& name : array->path) path += (path.empty() ? "" : ",") + name;
  ReplyParts out;
  out.head = fmt::format("{{\"parts\":{{\"id\":{},\"count\":{},\"path\":[{}]}},", id, cuts.size(), path);
  out.head.append(envelope.substr(1, cuts.front() - 1));
  out.head.push_back(']');
  out.head.append(envelope.substr(array->close + 1));
  for (size_t j = 0; j < cuts.size(); ++j) {
    const size_t from = cuts[j] + 1;
    const size_t to = j + 1 < cuts.size() ? cuts[j + 1] : array->close;
    std::string part;
    part.reserve(to - from + 2);
    part.push_back('[');
    part.append(envelope.substr(from, to - from)).push_back(']');
    out.rest.push_back(std::move(part));
  }
  return out;
}

void PendingParts::keep(uint64_t id, std::vector<std::string> rest) {
  if (rest.empty()) return;
  if (replies_.size() >= kMaxReplies) replies_.pop_front();
  const size_t count = rest.size();
  replies_.push_back({id, std::move(rest), count});
}

std::optional<std::string> PendingParts::take(uint64_t id, uint64_t index) {
  auto at = std::find_if(replies_.begin(), replies_.end(), [id](const Reply& r) { return r.id == id; });
  if (at == replies_.end() || index == 0 || index > at->parts.size()) return std::nullopt;
  // A part is never empty (it is an array's text), so an empty one was handed out.
  std::string part = std::exchange(at->parts[index - 1], std::string());
  if (part.empty()) return std::nullopt;
  if (--at->left == 0) replies_.erase(at);
  return part;
}

}  // namespace nimbra::bridge
