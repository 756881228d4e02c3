#include "nb_vault/watcher.hpp"

namespace nb_vault {

Watcher::~Watcher() = default;

}  // namespace nb_vault
