#include "row_diff.hpp"

namespace nb_index::row_diff {

Alignment align(size_t old_size, size_t new_size, const std::function<bool(size_t, size_t)>& alike) {
  Alignment out;
  size_t head = 0;
  while (head < old_size && head < new_size && alike(head, head)) ++head;
  size_t tail = 0;
  while (tail < old_size - head && tail < new_size - head && alike(old_size - 1 - tail, new_size - 1 - tail)) ++tail;

  for (size_t k = 0; k < head; ++k) out.kept.emplace_back(k, k);
  const size_t old_mid = old_size - head - tail, new_mid = new_size - head - tail;
  // Rows edited in place (a task ticked off, a date set) leave as many rows
  // between head and tail: those still alike there pair up one by one.
  for (size_t k = 0; k < old_mid || k < new_mid; ++k) {
    const size_t i = head + k, j = head + k;
    if (old_mid == new_mid && alike(i, j)) {
      out.kept.emplace_back(i, j);
      continue;
    }
    if (k < old_mid) out.removed.push_back(i);
    if (k < new_mid) out.added.push_back(j);
  }
  for (size_t k = tail; k > 0; --k) out.kept.emplace_back(old_size - k, new_size - k);
  return out;
}

}  // namespace nb_index::row_diff
