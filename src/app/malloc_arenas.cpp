/*
 * Caps the arenas glibc's malloc may create, through one mallopt call.
 */
#include "app/malloc_arenas.hpp"

#include <malloc.h>

namespace nimbra {

void limit_malloc_arenas() { mallopt(M_ARENA_MAX, 2); }

}  // namespace nimbra
