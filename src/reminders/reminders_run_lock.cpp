/*
 * Locks one process-wide mutex and hands the caller the owning lock.
 */
#include "reminders/reminders_run_lock.hpp"

namespace nimbra::reminders {

std::unique_lock<std::mutex> hold_run_lock() {
  static std::mutex run_mu;
  return std::unique_lock(run_mu);
}

}  // namespace nimbra::reminders
