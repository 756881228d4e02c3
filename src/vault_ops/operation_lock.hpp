#pragma once
// The vault's operation lock: every vault-wide operation (moves and renames,
// tag renames and deletions, trashing, the layout migration, finishing an
// operation cut short) holds it from its planning to the end of its writes,
// so none of them plans on a vault that another is changing. It is taken
// before the vault lock, never inside it; other commands never wait on it.

#include <mutex>
#include <type_traits>
#include <utility>

namespace nimbra::vault_ops {

std::mutex& operation_mutex();

template <class F>
auto with_operation(F&& body) -> std::invoke_result_t<F> {
  std::lock_guard lock(operation_mutex());
  return std::forward<F>(body)();
}

}  // namespace nimbra::vault_ops
