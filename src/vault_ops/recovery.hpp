#pragma once
// Operations cut short, found at the vault's opening and made whole at the
// user's choice.

namespace nimbra::commands {
class Table;
void register_recovery_commands(Table& t);  // list_incomplete_operations, resolve_incomplete_operation
}  // namespace nimbra::commands
