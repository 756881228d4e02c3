#pragma once
// Which block ids sit in the vault's trash: a note or a task line deleted
// there may still come back, and its reminder waits for it.

#include <set>
#include <string>

#include "nb_core/vault_dir.hpp"

namespace nimbra::reminders {

// The ones of `wanted` that a Markdown file or a trashed task line under
// `.nimbra/trash` carries as "^<block id>". The walk is bounded in depth and in
// the number of files it reads; links are not followed and what cannot be
// read is passed over.
std::set<std::string> block_ids_in_trash(const nb_core::VaultDir& vault, const std::set<std::string>& wanted);

}  // namespace nimbra::reminders
