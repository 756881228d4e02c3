#include "vault_ops/operation_lock.hpp"

namespace nimbra::vault_ops {

// One per program: a process has one open vault at a time.
std::mutex& operation_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace nimbra::vault_ops
