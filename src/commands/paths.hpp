#pragma once
// Path helpers of the command layer: bodies that built an absolute path report
// it with `vault_relative`; `path_exists` is `check_path_exists`.

#include "nb_vault/path_safety.hpp"

namespace nimbra::commands {

using nb_vault::path_safety::check_path_exists;
using nb_vault::path_safety::vault_relative;

}  // namespace nimbra::commands
