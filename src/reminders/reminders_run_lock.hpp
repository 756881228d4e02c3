#pragma once
// One Reminders run at a time in the process. The two-way run, the one-way
// mirror and the block-id backfill each hold this lock from their start to
// their reply; a run that finds it held waits, and then reads both sides anew
// like any run. It is not the vault lock: vault commands go on meanwhile.

#include <mutex>

namespace nimbra::reminders {

[[nodiscard]] std::unique_lock<std::mutex> hold_run_lock();

}  // namespace nimbra::reminders
