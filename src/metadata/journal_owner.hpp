#pragma once
// Which running program wrote a journal entry. Every program that writes the
// journal holds a lock on a file of its own in the journal's folder "owners"
// for as long as it runs; the kernel drops the lock when the program ends in
// any way (kill -9 included), so a held lock means its writer still runs.

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbra::buffer_journal {

// This program's id (16 lower-case hexadecimal digits), its lock taken in
// `journal_dir`/owners on the first call. Empty when the lock cannot be made:
// the entries are then written without an owner.
const std::string& this_instance(const std::filesystem::path& journal_dir);

// Whether the program with `id` still runs: its lock file is there and held.
// A lock file found free is removed. An id that is not 16 hexadecimal digits
// (read from an entry file) names no running program.
bool instance_running(const std::filesystem::path& journal_dir, std::string_view id);

// Removes the lock files of programs that have ended (at most a few thousand
// a call), leaving `keep` and every held one. Answers how many went. Run once
// at each start, so the folder holds about one file per running program.
size_t sweep_ended_owners(const std::filesystem::path& journal_dir, std::string_view keep);

}  // namespace nimbra::buffer_journal
