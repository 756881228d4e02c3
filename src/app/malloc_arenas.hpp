#pragma once
// The allocator's arenas of the process, bounded.

namespace nimbra {

// glibc gives each thread that allocates an arena of its own (up to eight per
// core), and an arena keeps what was freed in it: the command threads and the
// note readers of a first index each left 3-20 MB resident behind them. Two
// arenas for the whole process. Called before the first thread starts.
void limit_malloc_arenas();

}  // namespace nimbra
