#pragma once
// A number of bytes as a message says it.

#include <cstdint>
#include <string>

namespace nb_core {

// "64 MiB" for whole mebibytes, "4 KiB" for whole kibibytes, else "4095
// bytes" ("1 byte"): never rounded, so a limit reads as the limit it is.
std::string byte_size_text(uint64_t bytes);

}  // namespace nb_core
