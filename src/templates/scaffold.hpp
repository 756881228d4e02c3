#pragma once
// Names typed by the user for new files, folders, areas and projects.

#include <string>
#include <string_view>

#include "nb_core/error.hpp"

namespace nimbra::scaffold {

// The name with blanks trimmed at both ends and normalised to NFC, or an error
// with a German message: empty, longer than 100 bytes, starting with '.',
// ending with '.', holding a control or forbidden character (/ \ < > : " | ? *),
// or a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before its first '.'.
nb_core::Result<std::string> sanitise_name(std::string_view name);

}  // namespace nimbra::scaffold
