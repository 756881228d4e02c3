#pragma once
// A large reply handed to the page in parts of bounded size, so that no one
// handover or parse of it holds the page for long (the vault tree of a large
// vault is several megabytes). The cuts fall between two elements of the
// reply's trailing array, the outermost array after which only closing
// brackets follow (the tree's entries, a task list's rows), so every part is a
// JSON text of its own:
//   - the head: the envelope with that array cut after its first elements and
//     a first member {"parts":{"id":…,"count":…,"path":[…]}}, the number of
//     further parts and the keys (indices for arrays) leading from the
//     envelope to the array;
//   - each further part: the next run of elements as an array's text, handed
//     over as the value of a reply of its own, {"ok":true,"value":[…]}.
// The page asks for each further part with a message of its own and appends
// their elements in order, which gives back exactly the envelope's value.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::bridge {

// The size a part keeps to, in its envelope (one element longer than this is a
// part of its own).
inline constexpr size_t kReplyPartBytes = size_t{1} << 20;
// The error of a request for a part that is not (any more) kept.
inline constexpr const char* kPartGone = "the reply's part is gone";

struct ReplyParts {
  std::string head;
  std::vector<std::string> rest;
};

// The parts of `envelope` (valid JSON text) under the number `id`; nothing
// when it fits in `max_part_bytes` or its trailing array cannot be cut. The
// envelope of a further part fits in `max_part_bytes`, so it is not cut again.
std::optional<ReplyParts> split_reply(std::string_view envelope, uint64_t id, size_t max_part_bytes = kReplyPartBytes);

// The further parts of replies the page has not fetched yet. A page that went
// away leaves its parts behind, so at most kMaxReplies replies are kept, the
// oldest dropped first. Not thread-safe: the window's thread owns it.
class PendingParts {
 public:
  static constexpr size_t kMaxReplies = 4;

  void keep(uint64_t id, std::vector<std::string> rest);
  // Part `index` (1 for the first after the head) of reply `id`, handed out
  // once; nothing when there is no such part (any more). A reply is forgotten
  // with its last part.
  std::optional<std::string> take(uint64_t id, uint64_t index);

 private:
  struct Reply {
    uint64_t id;
    std::vector<std::string> parts;
    size_t left;
  };
  std::deque<Reply> replies_;
};

}  // namespace nimbra::bridge
