#pragma once
// A hook for tests that need a disk that fills up or a process that dies in
// the middle of a write: when set, `nb_core::fs::write_all`, through which
// every write of the back end's files passes, calls it before writing and
// fails with the errno it returns (0 lets the write through). Set it before
// the writers start and clear it with nullptr.

#include <functional>
#include <string_view>

namespace nb_core::fs {

using WriteFault = std::function<int(std::string_view bytes)>;
void set_write_fault(WriteFault fault);

}  // namespace nb_core::fs
