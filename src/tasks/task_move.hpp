#pragma once
// Moving one task line from a note to the end of another, with a check that
// the line is still what the page listed and a rollback of the target when the
// source cannot be written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::task_move {

// How a note of a move is replaced: never in a folder that went away, the
// errors naming the step ("write {tmp}", "rename {tmp} → {path}").
inline const nb_core::VaultDir::AtomicWrite kReplaceNote{.make_parents = false, .name_step = true};

// Moves line `line` (1-based) of the note `source`, which must read exactly
// `expected_raw`, to the end of the note `target` as `appended_line`. Both paths
// are vault-relative. A changed line fails with a message beginning
// "NB_STALE_LINE:"; when the source cannot be rewritten the target is restored,
// and only if that fails too does the message begin "NB_MOVE_DUPLICATE:".
nb_core::Status move_task_line(const nb_core::VaultDir& vault, std::string_view source, uint32_t line,
                               std::string_view expected_raw, std::string_view target, std::string_view appended_line);

}  // namespace nimbra::task_move
